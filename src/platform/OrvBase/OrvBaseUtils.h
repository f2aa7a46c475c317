#pragma once

#include <OrvBase/OrvBaseGlobal.h>

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <QUrl>

class ORVBASE_EXPORT OrvBaseUtils
{
public:
    // Parts of a date-time format, combined as flags.
    enum DateTimeFlag
    {
        Year = 1,
        Month = 2,
        Day = 4,
        Hour = 8,
        Minute = 16,
    };
    Q_DECLARE_FLAGS(DateTimeFlags, DateTimeFlag)

    // A QDateTime/QLocale format of the parts in flags: the date parts joined by '-' in the order
    // year, month, day, the time parts by ':', date and time by a blank. twentyFourHour true
    // gives "yyyy-MM-dd", "hh:mm" and "yyyy-MM-dd hh:mm" for the date, the time and both; false
    // gives the hour on a twelve-hour clock with "AP". No flags give an empty format.
    static QString dateTimeFormat(DateTimeFlags flags, bool twentyFourHour);

    // The folder of the signed-in user's data on the current server. Settable (tests point it at a
    // temporary folder; an empty path restores the default, "server" under
    // QStandardPaths::AppDataLocation). The folder is created when set and when the default is
    // first resolved. Safe to call while statics are destroyed.
    static QString getServer2path();
    static void setServer2path(const QString& path);

    // Addresses from outside are used only when they are http or https with a host.
    static bool isWebUrl(const QUrl& url);
    // "png" or "jpeg" by the data's signature, empty for anything else: pictures from outside are
    // decoded only from this allow-list, never by the address's suffix.
    static QByteArray imageFormatOf(const QByteArray& data);

    OrvBaseUtils() = delete;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(OrvBaseUtils::DateTimeFlags)
