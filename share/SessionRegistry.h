#pragma once

// The connections that are open, so that stopping can reach them: each finishes the request it is
// reading or answering, and one waiting for a request closes.

#include <memory>
#include <mutex>
#include <unordered_map>

namespace Share {

class HttpSession;

class SessionRegistry
{
public:
    // A connection added after stopAll is told to stop at once.
    void add(const std::shared_ptr<HttpSession>& session);
    void remove(const HttpSession* session);
    void stopAll();

private:
    std::mutex mutex_;
    std::unordered_map<const HttpSession*, std::weak_ptr<HttpSession>> sessions_;
    bool stopping_ = false;
};

} // namespace Share
