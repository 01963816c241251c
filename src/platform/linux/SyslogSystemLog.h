#pragma once
#include "../SystemLog.h"

// syslog(3) with the identity "TaviMac".
class SyslogSystemLog : public SystemLog {
public:
    SyslogSystemLog();
    void write(const QString& line) override;
};
