#pragma once
#include "../ActivationSignal.h"

#include <QObject>

// A broadcast signal on the D-Bus session bus: interface "xin.zentel.kelan", member
// "activate", path "/xin/zentel/kelan".
class DBusActivationSignal : public QObject, public ActivationSignal {
    Q_OBJECT
public:
    bool post() override;
    bool listen(std::function<void()> handler) override;

private slots:
    void onActivate();

private:
    std::function<void()> m_handler;
};
