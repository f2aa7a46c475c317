// The web services: a course's units, its number of class activities and its categories, asked
// of the service's web interface rather than over the server connection. Their futures complete
// with an empty or -1 answer on bad input, a broken connection or a failed reply.
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"

#include <OrvBase/OrvNetworkTask.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvUtils/FutureHelpers.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <exception>

namespace OrvEngine {

namespace {

using UnitList = QVector<QSharedPointer<UnitInfo>>;
using CategoryList = QVector<QSharedPointer<CategoryInfo>>;
using NetworkResult = std::shared_ptr<OrvNetworkResult>;

constexpr qint64 kNoClassCount = -1;

// An id as the reply writes it: any JSON integer of 64 bits, a negative one widened with its
// sign; 0 when absent or not an integer.
quint64 replyId(const QJsonValue& value)
{
    const QVariant number = value.toVariant();
    return number.userType() == QMetaType::LongLong ? quint64(number.toLongLong()) : 0;
}

// The records of a list reply, in reply order; none when the reply failed.
template <typename Record>
QVector<QSharedPointer<Record>> parseList(const NetworkResult& result, const QString& listKey,
                                          const QString& idKey, quint64 Record::*id)
{
    QVector<QSharedPointer<Record>> records;
    if (!result || !result->isSuccess())
        return records;
    const QJsonArray elements = result->getDataJsonObject().value(listKey).toArray();
    for (const QJsonValue& element : elements) {
        const QJsonObject object = element.toObject();
        auto record = QSharedPointer<Record>::create();
        (*record).*id = replyId(object.value(idKey));
        record->name = object.value(QStringLiteral("name")).toString();
        records.append(record);
    }
    return records;
}

// The continuations hold their request's deferred result. One that never runs (the engine is
// gone, or the task's result is an exception) releases it unsettled, which cancels its future.
auto parseUnitInfoResult(AsyncFuture::Deferred<UnitList> deferred)
{
    return [deferred](const NetworkResult& result) {
        deferred.complete(parseList<UnitInfo>(result, QStringLiteral("units"), QStringLiteral("unitId"),
                                              &UnitInfo::unitId));
    };
}

auto parseCategoryInfoResult(AsyncFuture::Deferred<CategoryList> deferred)
{
    return [deferred](const NetworkResult& result) {
        deferred.complete(parseList<CategoryInfo>(result, QStringLiteral("list"),
                                                  QStringLiteral("categoryId"), &CategoryInfo::categoryId));
    };
}

auto parseClassCountResult(AsyncFuture::Deferred<qint64> deferred)
{
    return [deferred](const NetworkResult& result) {
        if (!result || !result->isSuccess()) {
            deferred.complete(kNoClassCount);
            return;
        }
        const QJsonValue count = result->getDataJsonObject().value(QStringLiteral("classCount"));
        deferred.complete(qint64(count.toVariant().toULongLong()));
    };
}

// Posts the form to the path on the web address; the continuation that parse makes of the
// deferred result runs in the engine's thread.
template <typename T, typename Parse>
QFuture<T> postWebForm(QObject* engine, const QString& path, const QMap<QString, QVariant>& form, Parse parse)
{
    const auto result = AsyncFuture::deferred<T>();
    const CoreEngine* core = CoreEngine::instance();
    const QString url = (core ? core->webBaseUrl() : QString()) + path;
    try {
        OrvNetworkUtil::instance()->getPostByMultiPartTask(url, form)->run().then(QPointer<QObject>(engine),
                                                                                  parse(result));
    } catch (const std::exception& error) {
        // The continuation went unstored, so the request's future ends canceled.
        qCWarning(lcWeb) << "web request not sent" << path << error.what();
    }
    return result.future();
}

} // namespace

QFuture<UnitList> CourseEngineImpl::requestUnitInfo(quint64 schoolId, quint64 courseId,
                                                    const QString& clusterRole, const QString& classRole,
                                                    const QString& categoryName)
{
    if (!RequestGate<>().ids(schoolId, courseId).connected().open())
        return makeCompletedFuture(UnitList());
    // The course id in full: the service's ids are 64-bit.
    return postWebForm<UnitList>(this, QStringLiteral("/lms/app/unit/list"),
                                 {{QStringLiteral("SID"), QString::number(schoolId)},
                                  {QStringLiteral("courseIds"), QStringLiteral("[%1]").arg(courseId)},
                                  {QStringLiteral("categoryName"), categoryName},
                                  {QStringLiteral("clusterRole"), clusterRole},
                                  {QStringLiteral("classRole"), classRole}},
                                 &parseUnitInfoResult);
}

QFuture<qint64> CourseEngineImpl::requestClassCount(quint64 schoolId, quint64 courseId,
                                                    const QString& categoryName)
{
    if (!RequestGate<>().ids(schoolId, courseId, categoryName).connected().open())
        return makeCompletedFuture(kNoClassCount);
    return postWebForm<qint64>(this, QStringLiteral("/lms/app/activity/class/getCount"),
                               {{QStringLiteral("SID"), QString::number(schoolId)},
                                {QStringLiteral("categoryName"), categoryName},
                                {QStringLiteral("courseId"), QString::number(courseId)}},
                               &parseClassCountResult);
}

QFuture<CategoryList> CourseEngineImpl::requestCateGoryInfo(quint64 schoolId, quint64 courseId,
                                                            const QString& clusterRole,
                                                            const QString& classRole)
{
    if (!RequestGate<>().ids(schoolId, courseId).connected().open())
        return makeCompletedFuture(CategoryList());
    return postWebForm<CategoryList>(this, QStringLiteral("/lms/app/category/list"),
                                     {{QStringLiteral("SID"), QString::number(schoolId)},
                                      {QStringLiteral("courseId"), QString::number(courseId)},
                                      {QStringLiteral("clusterRole"), clusterRole},
                                      {QStringLiteral("classRole"), classRole}},
                                     &parseCategoryInfoResult);
}

} // namespace OrvEngine
