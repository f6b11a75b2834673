#include "SessionRegistry.h"

#include "HttpSession.h"

#include <vector>

namespace Share {

void SessionRegistry::add(const std::shared_ptr<HttpSession>& session)
{
    bool stopping = false;
    {
        const std::lock_guard lock(mutex_);
        sessions_.emplace(session.get(), session);
        stopping = stopping_;
    }
    if (stopping)
        session->stopWhenIdle();
}

void SessionRegistry::remove(const HttpSession* session)
{
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

void SessionRegistry::stopAll()
{
    // Released outside the lock: this list may hold a session's last owner, and a session
    // removes itself when it goes.
    std::vector<std::shared_ptr<HttpSession>> open;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [key, session] : sessions_) {
            if (auto alive = session.lock())
                open.push_back(std::move(alive));
        }
    }
    for (const auto& session : open)
        session->stopWhenIdle();
}

} // namespace Share
