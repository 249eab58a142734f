/*
 * Turns a payload's view into shared bytes and compares payloads by content, whoever owns them.
 */
#include "swf/payload.hpp"

#include <algorithm>

namespace orvex::swf {

SharedBytes Payload::shared() const {
    // Only a view of the owner's whole buffer can reuse it; a partial one is copied.
    if (owner_ && owner_->data() == view_.data() && owner_->size() == view_.size()) return owner_;
    return std::make_shared<const Bytes>(view_.begin(), view_.end());
}

bool operator==(const Payload& a, const Payload& b) { return std::ranges::equal(a.view_, b.view_); }

}  // namespace orvex::swf
