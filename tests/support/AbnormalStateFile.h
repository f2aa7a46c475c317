#pragma once

// The school-warning state file ("schoolInfoAbnormal.data") written and read byte by byte, apart
// from the library that writes it in the engine: u64 user count, then per user u64 id and u64
// school count, then per school u64 id, i32 state and u32 close time, all little-endian.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QVector>

#include <map>
#include <utility>

namespace AbnormalStateFile {

struct School
{
    quint64 schoolId = 0;
    qint32 abnormalState = 0;
    quint32 closePopupTime = 0;
};

struct User
{
    quint64 uid = 0;
    QVector<School> schools;
};

// User id to school id to (state, close time): the file's content without its order.
using Map = std::map<quint64, std::map<quint64, std::pair<qint32, quint32>>>;

// The file of these users, in this order.
inline QByteArray bytes(const QVector<User>& users)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint64(users.size());
    for (const User& user : users) {
        out << user.uid << quint64(user.schools.size());
        for (const School& school : user.schools)
            out << school.schoolId << school.abnormalState << school.closePopupTime;
    }
    return data;
}

// False when the data is not one whole file (short, or bytes left over); a repeated id keeps the
// entry read first.
inline bool parse(const QByteArray& data, Map* map)
{
    QDataStream in(data);
    in.setByteOrder(QDataStream::LittleEndian);
    Map result;
    quint64 userCount = 0;
    in >> userCount;
    for (quint64 i = 0; i < userCount && in.status() == QDataStream::Ok; ++i) {
        quint64 uid = 0;
        quint64 schoolCount = 0;
        in >> uid >> schoolCount;
        std::map<quint64, std::pair<qint32, quint32>> schools;
        for (quint64 j = 0; j < schoolCount && in.status() == QDataStream::Ok; ++j) {
            School school;
            in >> school.schoolId >> school.abnormalState >> school.closePopupTime;
            schools.emplace(school.schoolId, std::make_pair(school.abnormalState, school.closePopupTime));
        }
        result.emplace(uid, std::move(schools));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    *map = std::move(result);
    return true;
}

} // namespace AbnormalStateFile
