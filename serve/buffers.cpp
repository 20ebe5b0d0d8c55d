// buffers -- see buffers.h.
#include "buffers.h"

namespace gdop_serve {

std::shared_ptr<std::string> Buffer_Pool::Take() {
    std::unique_ptr<std::string> s;
    {
        const std::lock_guard<std::mutex> lock(mu_);
        if (!free_.empty()) {
            s = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!s) s = std::make_unique<std::string>();
    s->clear();
    return std::shared_ptr<std::string>(s.release(), [this](std::string* p) { Give_Back(p); });
}

void Buffer_Pool::Give_Back(std::string* s) {
    std::unique_ptr<std::string> owned(s);
    const std::lock_guard<std::mutex> lock(mu_);
    if (free_.size() < keep_ && owned->capacity() <= kKeepBytes) free_.push_back(std::move(owned));
}

}  // namespace gdop_serve
