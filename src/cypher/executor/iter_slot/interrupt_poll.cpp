// The interrupt poll of the streaming engine.
#include "cypher/executor/iter_slot/interrupt_poll.h"

#include <memory>
#include <utility>

namespace quillmere::cypher::iter_slot {
namespace {

// Hands its input's records through unchanged, polling the connection for an interrupt before each
// pull.
class InterruptPollSlotIter final : public SlotRecordIter {
  public:
    InterruptPollSlotIter(SlotIterPtr input, storage::sqlite::Connection& conn)
        : input_(std::move(input)), conn_(conn) {}

    SlotStep next_slot() override {
        // Polled first, so on an interrupt the error returns with the input untouched; work inside
        // one pull, such as a sort draining its input, is not covered here.
        QM_TRY(conn_.poll_interrupt());
        return input_->next_slot();
    }
    const record_v2::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override { input_->rewind(); }

  private:
    SlotIterPtr input_;
    // Borrowed, not owned: the connection must outlive this iterator.
    storage::sqlite::Connection& conn_;
};

}  // namespace

SlotIterPtr with_interrupt_poll(SlotIterPtr input, storage::sqlite::Connection& conn) {
    return std::make_unique<InterruptPollSlotIter>(std::move(input), conn);
}

}  // namespace quillmere::cypher::iter_slot
