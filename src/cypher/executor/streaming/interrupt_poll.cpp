// The interrupt poll of the streaming engine.
#include "cypher/executor/operator.h"
#include "cypher/executor/streaming/interrupt_poll.h"

#include <memory>
#include <utility>

namespace quillmere::cypher::executor::streaming {
namespace {

class InterruptPoll final : public Operator {
  public:
    InterruptPoll(OperatorPtr input, storage::sqlite::Connection& conn)
        : input_(std::move(input)), conn_(conn) {}

    RowStep next() override {
        QM_TRY(conn_.poll_interrupt());
        return input_->next();
    }
    const record::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override { input_->rewind(); }
    void take_back(record::Record& spent) override { input_->take_back(spent); }
    void take_back_unchanged(record::Record& spent) override { input_->take_back_unchanged(spent); }
    // It only passes records on, so they are as current as its input says.
    std::optional<std::uint64_t> rows_current_as_of() const override { return input_->rows_current_as_of(); }

  private:
    OperatorPtr input_;
    storage::sqlite::Connection& conn_;
};

}  // namespace

OperatorPtr with_interrupt_poll(OperatorPtr input, storage::sqlite::Connection& conn) {
    return std::make_unique<InterruptPoll>(std::move(input), conn);
}

}  // namespace quillmere::cypher::executor::streaming
