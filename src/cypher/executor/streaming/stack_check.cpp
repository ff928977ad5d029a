// The stack check of the streaming engine: every call through it into the operators below asks for stack room.
#include "cypher/executor/streaming/stack_check.h"

#include <memory>
#include <utility>

#include "types/stack_room.h"

namespace quillmere::cypher::executor::streaming {
namespace {

class StackCheck final : public Operator {
  public:
    explicit StackCheck(OperatorPtr input) : input_(std::move(input)) {}
    StackCheck(const StackCheck&) = delete;  // owns its input
    StackCheck& operator=(const StackCheck&) = delete;
    // Dropping a tall tree recurses once per operator, as its pulls do.
    ~StackCheck() override {
        types::with_stack_room([this] { input_.reset(); });
    }

    RowStep next() override {
        return types::with_stack_room([this] { return input_->next(); });
    }
    const record::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override {
        types::with_stack_room([this] { input_->rewind(); });
    }
    void take_back(record::Record& spent) override {
        types::with_stack_room([this, &spent] { input_->take_back(spent); });
    }
    void take_back_unchanged(record::Record& spent) override {
        types::with_stack_room([this, &spent] { input_->take_back_unchanged(spent); });
    }
    // It only passes records on, so they are as current as its input says.
    std::optional<std::uint64_t> rows_current_as_of() const override {
        return types::with_stack_room([this] { return input_->rows_current_as_of(); });
    }

  private:
    OperatorPtr input_;
};

}  // namespace

OperatorPtr with_stack_check(OperatorPtr input) { return std::make_unique<StackCheck>(std::move(input)); }

}  // namespace quillmere::cypher::executor::streaming
