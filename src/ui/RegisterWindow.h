#pragma once
#include <QDialog>
#include <functional>
#include <optional>

class CaptchaView;
class ClosureButton;
class QLabel;
class QLineEdit;
class QTimer;

// Registering a new account: user name, password, phone number and an SMS code, which
// needs the picture captcha first. A modal window, one at a time; every service call runs
// off the main thread. A registration that succeeds after the window was closed still
// stores the account and runs onDone.
class RegisterWindow : public QDialog {
public:
    // Opens the window and returns at once; nothing happens when one is already open.
    // onDone runs once after a successful registration, just after the window closed.
    static void show(std::function<void()> onDone);
    // As above; onClosed runs whenever the window closes, however. False when one was open.
    static bool show(std::function<void()> onDone, std::function<void()> onClosed);
    // The open window, or nullptr.
    static RegisterWindow* current();

    QLineEdit* userField() const { return m_user; }
    QLineEdit* passField() const { return m_pass; }
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* capField() const { return m_cap; }
    QLineEdit* smsField() const { return m_sms; }
    CaptchaView* capImage() const { return m_capImage; }
    ClosureButton* sendButton() const { return m_sendBtn; }
    ClosureButton* registerButton() const { return m_registerBtn; }
    ClosureButton* cancelButton() const { return m_cancelBtn; }
    QLabel* hintLabel() const { return m_hint; }
    QTimer* timer() const { return m_timer; }
    QString captchaId() const { return m_captchaId; }
    int countdown() const { return m_countdown; }
    // The hint's colour: true for red (a problem), false for green (progress).
    bool hintIsError() const { return m_hintError; }

    void loadCaptcha();
    void sendSms();
    void doRegister();
    // One second of the resend countdown.
    void tick();

    // Closing, however it happens: stops the countdown and lets a later show() open anew.
    void done(int result) override;

private:
    RegisterWindow(std::function<void()> onDone, std::function<void()> onClosed);
    void setHint(const QString& text, bool error);
    void startCountdown();
    void stopCountdown();

    std::function<void()> m_onDone;
    std::function<void()> m_onClosed;
    QString m_captchaId;
    int m_countdown = 0;
    int m_loadSeq = 0;
    bool m_hintError = false;
    bool m_closed = false;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_pass = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_cap = nullptr;
    QLineEdit* m_sms = nullptr;
    CaptchaView* m_capImage = nullptr;
    ClosureButton* m_sendBtn = nullptr;
    ClosureButton* m_registerBtn = nullptr;
    ClosureButton* m_cancelBtn = nullptr;
    QLabel* m_hint = nullptr;
    QTimer* m_timer = nullptr;
};
