#include "MessageProcessor.h"

void MessageProcessor::CreatorMap::assign(quint32 messageId, Creator creator)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_creators[messageId] = std::move(creator);
}

MessageProcessor::Creator MessageProcessor::CreatorMap::find(quint32 messageId) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_creators.find(messageId);
    return it == m_creators.end() ? Creator() : it->second;
}

bool MessageProcessor::CreatorMap::contains(quint32 messageId) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_creators.count(messageId) != 0;
}

MessageProcessor::~MessageProcessor() = default;

MessageProcessor::CreatorMap& MessageProcessor::getCreaterMap()
{
    // Never destroyed: listeners held by other statics may still register during exit.
    static CreatorMap* const map = new CreatorMap;
    return *map;
}
