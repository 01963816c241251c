/*
 * Logs each line to syslog at notice level, tagged TaviMac with the process id.
 */
#include "SyslogSystemLog.h"

#include <syslog.h>

SyslogSystemLog::SyslogSystemLog()
{
    openlog("TaviMac", LOG_PID, LOG_USER);
}

void SyslogSystemLog::write(const QString& line)
{
    syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
}
