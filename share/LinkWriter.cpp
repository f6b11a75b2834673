#include "LinkWriter.h"

#include "LinkStore.h"
#include "ServiceLog.h"
#include "StoreHealth.h"

#include <utility>
#include <vector>

namespace Share {

namespace {

// Enough to group what many clients ask at once, few enough that one batch never holds the
// write lock for long.
constexpr std::size_t LargestBatch = 256;

} // namespace

LinkWriter::LinkWriter(LinkStore& store, StoreHealth* health)
    : store_(store), health_(health), thread_([this] { run(); })
{}

LinkWriter::~LinkWriter()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LinkWriter::submit(std::string link, Answer answer)
{
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back({std::move(link), std::move(answer)});
    }
    wake_.notify_one();
}

void LinkWriter::run()
{
    std::vector<Pending> batch;
    std::vector<std::string> links;
    bool failing = false;
    while (true) {
        batch.clear();
        links.clear();
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (pending_.empty())
                return;
            while (!pending_.empty() && batch.size() < LargestBatch) {
                batch.push_back(std::move(pending_.front()));
                pending_.pop_front();
            }
        }
        for (const Pending& creation : batch)
            links.push_back(creation.link);
        std::vector<std::string> codes;
        try {
            codes = store_.createAll(links);
            if (failing && !health_)
                LogLine("the store keeps new links again", LogPriority::Notice);
            failing = false;
        } catch (const StoreUnavailable&) {
            // Said by the store when it went away.
        } catch (const StoreSwapped& error) {
            if (health_)
                health_->swapped(error.what());
            else
                LogLine(error.what(), LogPriority::Error);
        } catch (const std::exception& error) {
            if (health_)
                health_->creationFailed(error.what());
            // Once, not per batch: a full disk fails every batch until there is room.
            else if (!failing)
                LogLine(std::string("cannot keep new links (") + error.what() +
                            "); answering 503 until the store takes them",
                        LogPriority::Warning);
            failing = true;
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // What the answer holds goes as it returns, not with the next batch: it may be a
            // connection, which must end on its own thread while the service is whole.
            const Answer answer = std::exchange(batch[i].answer, nullptr);
            if (codes.empty())
                answer(std::nullopt);
            else
                answer(std::move(codes[i]));
        }
    }
}

} // namespace Share
