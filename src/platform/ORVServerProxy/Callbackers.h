#pragma once

#include <ORVServerProxy/ListenAble.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

// The process-wide registry of listener callbacks, by message type.
//
// An entry holds only a weak pointer to its callback, so it dies with the listener that owns the
// callback. The mutex guards the map and is held only to add, copy or erase entries, never while a
// callback runs: callbacks may register or remove listeners of their own type.
class ORVSERVERPROXY_EXPORT Callbackers
{
public:
    template <typename T>
    using Callback = std::function<void(std::shared_ptr<T>)>;
    // Filters and maps a message for one listener; a null result drops it for that listener.
    template <typename T>
    using Converter = std::function<std::shared_ptr<ListenAble>(std::shared_ptr<T>)>;

    class ORVSERVERPROXY_EXPORT CallbackerWrapperBase
    {
    public:
        virtual ~CallbackerWrapperBase();
    };

    template <typename T>
    class CallbackerWrapper final : public CallbackerWrapperBase
    {
    public:
        CallbackerWrapper(std::weak_ptr<Callback<T>> callback, Converter<T> converter)
            : m_callback(std::move(callback))
            , m_converter(std::move(converter))
        {}

        bool expired() const { return m_callback.expired(); }

        void invoke(const std::shared_ptr<T>& message) const
        {
            // Held for the call: the listener may be destroyed meanwhile on another thread.
            const std::shared_ptr<Callback<T>> callback = m_callback.lock();
            if (!callback)
                return;
            std::shared_ptr<T> converted = std::dynamic_pointer_cast<T>(m_converter(message));
            if (converted && *callback)
                (*callback)(std::move(converted));
        }

    private:
        std::weak_ptr<Callback<T>> m_callback;
        Converter<T> m_converter;
    };

    using CallbackerList = std::vector<std::shared_ptr<CallbackerWrapperBase>>;

    static std::map<std::string, CallbackerList> s_callbackers;
    static std::mutex s_callbackersMutex;

    // The same text on the registering and the delivering side, whichever module computes it.
    template <typename T>
    static std::string typeKey()
    {
        return typeid(T).name();
    }

    // An empty converter passes every message unchanged.
    template <typename T>
    static void registerCallbacker(const std::shared_ptr<Callback<T>>& callback, Converter<T> converter)
    {
        if (!converter)
            converter = [](std::shared_ptr<T> message) {
                return std::shared_ptr<ListenAble>(std::move(message));
            };
        auto wrapper = std::make_shared<CallbackerWrapper<T>>(callback, std::move(converter));
        std::lock_guard<std::mutex> locker(s_callbackersMutex);
        s_callbackers[typeKey<T>()].push_back(std::move(wrapper));
    }

    // Runs every live callback of T, in the order of registration. A listener registered during
    // the delivery is not called for this message; one destroyed during it is skipped if not yet
    // reached.
    template <typename T>
    static void invokeCallbackers(const std::shared_ptr<T>& message)
    {
        if (!message)
            return;
        CallbackerList entries;
        {
            std::lock_guard<std::mutex> locker(s_callbackersMutex);
            const auto it = s_callbackers.find(typeKey<T>());
            if (it == s_callbackers.end())
                return;
            entries = it->second;
        }
        bool expiredMeanwhile = false;
        for (const std::shared_ptr<CallbackerWrapperBase>& entry : entries) {
            if (const auto* wrapper = dynamic_cast<const CallbackerWrapper<T>*>(entry.get())) {
                wrapper->invoke(message);
                expiredMeanwhile = expiredMeanwhile || wrapper->expired();
            }
        }
        // A listener destroyed while this delivery held its callback could not erase its entry.
        if (expiredMeanwhile)
            purgeExpiredCallbackers<T>();
    }

    template <typename T>
    static void purgeExpiredCallbackers()
    {
        CallbackerList removed;
        {
            std::lock_guard<std::mutex> locker(s_callbackersMutex);
            const auto it = s_callbackers.find(typeKey<T>());
            if (it == s_callbackers.end())
                return;
            CallbackerList& list = it->second;
            CallbackerList kept;
            for (std::shared_ptr<CallbackerWrapperBase>& entry : list) {
                const auto* wrapper = dynamic_cast<const CallbackerWrapper<T>*>(entry.get());
                (wrapper && wrapper->expired() ? removed : kept).push_back(std::move(entry));
            }
            list.swap(kept);
            if (list.empty())
                s_callbackers.erase(it);
        }
        // The erased entries (and their converters' captures) are released outside the lock.
    }

    // The number of entries registered for T, expired ones included.
    template <typename T>
    static std::size_t callbackerCount()
    {
        std::lock_guard<std::mutex> locker(s_callbackersMutex);
        const auto it = s_callbackers.find(typeKey<T>());
        return it == s_callbackers.end() ? 0 : it->second.size();
    }
};
