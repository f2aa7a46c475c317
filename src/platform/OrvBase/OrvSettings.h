#pragma once

#include <OrvBase/OrvBaseGlobal.h>

#include <QString>
#include <QVariant>

// The client's settings store: one object per group, all groups in one INI file.
//
// Every call opens the file afresh under one process-wide lock, so values written by one thread
// (or by another process) are seen by the next read, and every write reaches the disk at once.
class ORVBASE_EXPORT OrvSettings
{
public:
    // The object of a group; an empty group addresses the top level of the file. Objects live
    // for the rest of the process.
    static OrvSettings* instance(const QString& group = QString());

    // The file every group reads and writes; an empty path restores the default, "OrvBase.ini"
    // under QStandardPaths::AppConfigLocation.
    static void setStorageFile(const QString& path);
    static QString storageFile();

    QString group() const { return m_group; }

    // The stored value, or defaultValue when the key holds none.
    QVariant getSetting(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setSetting(const QString& key, const QVariant& value);
    void removeSetting(const QString& key);

    // Locale of the user interface, as a QLocale name: the setting "UiLocaleLang", default "zh_CN".
    QString getUiLocaleLang() const;
    // Language tag that web services are asked for: the setting "WebUseLang", default "zh-cn".
    QString getWebUseLang() const;

    OrvSettings(const OrvSettings&) = delete;
    OrvSettings& operator=(const OrvSettings&) = delete;

private:
    explicit OrvSettings(const QString& group);

    const QString m_group;
};
