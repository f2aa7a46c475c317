/*
 * Connects one hand-numbered slot per signal of any QObject and prints each emission as text. The
 * constructor fills m_signalIndexes and makes the connections, qt_metacall turns an arriving slot
 * number back into a signal index, and print reads the signal's name and parameters from the
 * source's meta-object. formatArgument then picks the text for a value by its runtime type id.
 */
#include "SignalPrinter.h"

#include <CourseEngine.h>
#include <CourseUtilities.h>

#include <QDate>
#include <QMetaMethod>
#include <QTextStream>
#include <QVariant>

#include <cstdio>

using namespace OrvEngine;

SignalPrinter::SignalPrinter(QObject* source, QObject* parent)
    : QObject(parent)
    , m_source(source)
{
    const QMetaObject* meta = source->metaObject();
    // One slot index per signal of the source, beyond the printer's own meta-object.
    const int slotBase = QObject::staticMetaObject.methodCount();
    // Starting past QObject's own methods leaves out destroyed and objectNameChanged.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        // A signal with default arguments has one entry per form: print the fullest one only.
        if (method.attributes() & QMetaMethod::Cloned)
            continue;
        // Must be computed before the append: the third signal kept gets slotBase + 2, and its
        // index lands at position 2 of m_signalIndexes.
        const int slot = slotBase + m_signalIndexes.size();
        m_signalIndexes.append(i);
        QMetaObject::connect(source, i, this, slot, Qt::QueuedConnection);
    }
    m_sinceLast.start();
}

int SignalPrinter::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    // The base class subtracts its own method count, so slot slotBase + 2 comes back as 2, the
    // position in m_signalIndexes. A negative id means the base has handled the call.
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_signalIndexes.size())
        print(m_signalIndexes.at(id), arguments);
    return -1;
}

void SignalPrinter::print(int signalIndex, void** arguments)
{
    // The source is not owned and is read at each delivery, so it must still exist while queued
    // signals are being delivered.
    const QMetaMethod method = m_source->metaObject()->method(signalIndex);
    QStringList values;
    for (int i = 0; i < method.parameterCount(); ++i) {
        // arguments[0] is the place for a return value, so parameter i is found at i + 1.
        values << QStringLiteral("%1=%2").arg(QString::fromLatin1(method.parameterNames().at(i)),
                                              formatArgument(method.parameterType(i), arguments[i + 1]));
    }
    ++m_count;
    m_sinceLast.restart();
    std::printf("signal %s(%s)\n", method.name().constData(), qPrintable(values.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

QString formatArgument(int typeId, const void* value)
{
    // Type ids of custom types are assigned at run time, so they are looked up once and compared
    // with ifs, not a switch.
    static const int lessonsType = qMetaTypeId<std::vector<std::tuple<quint64, quint64, quint64>>>();
    static const int schoolIdsType = qMetaTypeId<std::vector<uint64_t>>();
    static const int teacherType = qMetaTypeId<TeacherChangedInfo>();
    static const int searchType = qMetaTypeId<PublicCourseSearchResult>();
    static const int snapshotLessonType = qMetaTypeId<QSharedPointer<SnapshotLesson>>();
    static const int reportType = qMetaTypeId<QSharedPointer<LessonStudyReport>>();

    if (typeId == lessonsType) {
        QStringList triples;
        for (const auto& [school, course, lesson] :
             *static_cast<const std::vector<std::tuple<quint64, quint64, quint64>>*>(value))
            triples << QStringLiteral("(%1,%2,%3)").arg(school).arg(course).arg(lesson);
        // Two lessons read as [(1,2,3) (1,2,4)], an empty vector as [].
        return QLatin1Char('[') + triples.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    if (typeId == schoolIdsType) {
        QStringList ids;
        for (uint64_t id : *static_cast<const std::vector<uint64_t>*>(value))
            ids << QString::number(id);
        return QLatin1Char('[') + ids.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    if (typeId == teacherType) {
        const auto& info = *static_cast<const TeacherChangedInfo*>(value);
        return QStringLiteral("TeacherChangedInfo(lesson %1)").arg(info.lessonId);
    }
    if (typeId == searchType)
        return QStringLiteral("PublicCourseSearchResult");
    if (typeId == snapshotLessonType) {
        const auto& lesson = *static_cast<const QSharedPointer<SnapshotLesson>*>(value);
        return lesson ? CourseUtilities::snapshotLessonToString(lesson) : QStringLiteral("null");
    }
    if (typeId == reportType) {
        const auto& report = *static_cast<const QSharedPointer<LessonStudyReport>*>(value);
        return report ? QStringLiteral("LessonStudyReport") : QStringLiteral("null");
    }
    // Everything else goes through QVariant: an int 5 prints as 5, and a type without a string
    // conversion prints its name in angle brackets.
    const QVariant variant(typeId, value);
    if (variant.canConvert<QString>())
        return variant.toString();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(QMetaType::typeName(typeId)));
}
