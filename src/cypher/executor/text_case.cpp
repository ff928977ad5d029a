// Lower-casing through ICU's case mapping of UTF-8 text, root locale.
#include "cypher/executor/text_case.h"

#include <climits>

#include <unicode/ucasemap.h>

#include "cypher/executor/messages.h"

namespace quillmere::cypher::executor::text_case {

struct Lowerer::Impl {
    UCaseMap* map = nullptr;
};

Lowerer::Lowerer() : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) impl_->map = nullptr;
}

Lowerer::~Lowerer() {
    if (impl_->map != nullptr) ucasemap_close(impl_->map);
}

Result<std::string> Lowerer::lower(std::string_view text) const {
    if (impl_->map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
        return messages::case_mapping_failed();
    }
    const auto length = static_cast<int32_t>(text.size());
    // Lower-casing grows UTF-8 text by at most half again (U+0130 takes three bytes for two); one retry covers
    // a mapping that reports a larger need all the same.
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = ucasemap_utf8ToLower(impl_->map, out.data(), static_cast<int32_t>(out.size()),
                                                     text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
            out.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status) || written < 0) break;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return messages::case_mapping_failed();
}

}  // namespace quillmere::cypher::executor::text_case
