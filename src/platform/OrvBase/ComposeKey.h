#pragma once

#include <QHash>
#include <QVariant>

#include <array>

// A key of five parts, compared part by part (as text where the types differ).
class ComposeKey
{
public:
    ComposeKey() = default;
    ComposeKey(const QVariant& k1, const QVariant& k2 = {}, const QVariant& k3 = {}, const QVariant& k4 = {},
               const QVariant& k5 = {})
        : m_parts{k1, k2, k3, k4, k5}
    {}

    const QVariant& part(int index) const { return m_parts.at(static_cast<size_t>(index)); }

    friend bool operator==(const ComposeKey& a, const ComposeKey& b)
    {
        for (size_t i = 0; i < a.m_parts.size(); ++i) {
            if (partText(a.m_parts[i]) != partText(b.m_parts[i]))
                return false;
        }
        return true;
    }
    friend bool operator!=(const ComposeKey& a, const ComposeKey& b) { return !(a == b); }
    friend bool operator<(const ComposeKey& a, const ComposeKey& b)
    {
        for (size_t i = 0; i < a.m_parts.size(); ++i) {
            const QString left = partText(a.m_parts[i]);
            const QString right = partText(b.m_parts[i]);
            if (left != right)
                return left < right;
        }
        return false;
    }
    friend uint qHash(const ComposeKey& key, uint seed = 0)
    {
        uint h = seed;
        for (const QVariant& part : key.m_parts)
            h = h * 31u + qHash(partText(part), seed);
        return h;
    }

private:
    // An empty part and a null part are the same key; numbers compare by their decimal text.
    static QString partText(const QVariant& v) { return v.isValid() ? v.toString() : QString(); }

    std::array<QVariant, 5> m_parts;
};
