#include "OrvSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

struct Registry
{
    // Guards the path and the objects, and serialises every access to the file: QSettings
    // objects are not shared between threads.
    QMutex mutex;
    QString path;
    QHash<QString, OrvSettings*> objects;
};

// Never destroyed, so that settings stay usable while other statics are torn down.
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

QString defaultStorageFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/OrvBase.ini");
}

// Caller holds the registry's mutex.
QString currentPath(const Registry& r)
{
    return r.path.isEmpty() ? defaultStorageFile() : r.path;
}

std::unique_ptr<QSettings> openFile(const Registry& r, const QString& group)
{
    const QString path = currentPath(r);
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (!group.isEmpty())
        settings->beginGroup(group);
    return settings;
}

} // namespace

OrvSettings::OrvSettings(const QString& group)
    : m_group(group)
{}

OrvSettings* OrvSettings::instance(const QString& group)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    OrvSettings*& object = r.objects[group];
    if (!object)
        object = new OrvSettings(group);
    return object;
}

void OrvSettings::setStorageFile(const QString& path)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    r.path = path;
}

QString OrvSettings::storageFile()
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    return currentPath(r);
}

QVariant OrvSettings::getSetting(const QString& key, const QVariant& defaultValue) const
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    return openFile(r, m_group)->value(key, defaultValue);
}

void OrvSettings::setSetting(const QString& key, const QVariant& value)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    const auto settings = openFile(r, m_group);
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning() << "settings write failed" << key << settings->fileName();
}

void OrvSettings::removeSetting(const QString& key)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    const auto settings = openFile(r, m_group);
    settings->remove(key);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning() << "settings write failed" << key << settings->fileName();
}

QString OrvSettings::getUiLocaleLang() const
{
    return getSetting(QStringLiteral("UiLocaleLang"), QStringLiteral("zh_CN")).toString();
}

QString OrvSettings::getWebUseLang() const
{
    return getSetting(QStringLiteral("WebUseLang"), QStringLiteral("zh-cn")).toString();
}
