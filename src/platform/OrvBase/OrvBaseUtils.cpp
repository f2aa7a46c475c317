#include "OrvBaseUtils.h"

#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>

namespace {

struct DataFolder
{
    QMutex mutex;
    QString path;
};

// Never destroyed: the state file of the school warnings is written from a static destructor.
DataFolder& dataFolder()
{
    static auto* folder = new DataFolder;
    return *folder;
}

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        qWarning() << "cannot create data folder" << path;
}

} // namespace

QString OrvBaseUtils::dateTimeFormat(DateTimeFlags flags, bool twentyFourHour)
{
    QStringList date;
    if (flags.testFlag(Year))
        date << QStringLiteral("yyyy");
    if (flags.testFlag(Month))
        date << QStringLiteral("MM");
    if (flags.testFlag(Day))
        date << QStringLiteral("dd");

    QStringList time;
    if (flags.testFlag(Hour))
        time << (twentyFourHour ? QStringLiteral("hh") : QStringLiteral("h"));
    if (flags.testFlag(Minute))
        time << QStringLiteral("mm");

    QString timeFormat = time.join(QLatin1Char(':'));
    if (!twentyFourHour && flags.testFlag(Hour))
        timeFormat += QStringLiteral(" AP");

    QStringList parts;
    if (!date.isEmpty())
        parts << date.join(QLatin1Char('-'));
    if (!timeFormat.isEmpty())
        parts << timeFormat;
    return parts.join(QLatin1Char(' '));
}

QString OrvBaseUtils::getServer2path()
{
    DataFolder& folder = dataFolder();
    QMutexLocker locker(&folder.mutex);
    if (folder.path.isEmpty()) {
        folder.path =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/server");
        makeFolder(folder.path);
    }
    return folder.path;
}

void OrvBaseUtils::setServer2path(const QString& path)
{
    const QString cleaned = path.isEmpty() ? QString() : QDir::cleanPath(path);
    DataFolder& folder = dataFolder();
    QMutexLocker locker(&folder.mutex);
    folder.path = cleaned;
    if (!cleaned.isEmpty())
        makeFolder(cleaned);
}

bool OrvBaseUtils::isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QByteArray OrvBaseUtils::imageFormatOf(const QByteArray& data)
{
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray jpeg("\xFF\xD8\xFF", 3);
    if (data.startsWith(png))
        return QByteArrayLiteral("png");
    if (data.startsWith(jpeg))
        return QByteArrayLiteral("jpeg");
    return QByteArray();
}
