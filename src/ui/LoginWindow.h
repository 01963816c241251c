#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class CaptchaView;
class ClosureButton;
class QLabel;
class QLineEdit;

// Signing in: user name, password and a picture captcha. One window at a time; it opens
// at once, fetches its captcha and talks to the service off the main thread, and shows
// what it is waiting for. Each failed try fetches a new captcha and keeps the user name.
class LoginWindow : public QDialog {
public:
    // Opens the window (or raises the open one) and returns at once. onDone runs once,
    // after the account is stored, when signing in or a registration opened from here
    // succeeds; never when the window is cancelled.
    static void show(std::function<void()> onDone);
    // The open window, or nullptr.
    static LoginWindow* current();
    // Where the dictation hotkey's name comes from, for the success message.
    static void setHotkeyName(std::function<QString()> name);
    static QString successText(const QString& hotkeyName);

    QLineEdit* userField() const { return m_user; }
    QLineEdit* passField() const { return m_pass; }
    QLineEdit* capField() const { return m_cap; }
    CaptchaView* capImage() const { return m_capImage; }
    QLabel* hintLabel() const { return m_hint; }
    ClosureButton* loginButton() const { return m_loginBtn; }
    ClosureButton* registerButton() const { return m_registerBtn; }
    ClosureButton* refreshButton() const { return m_refreshBtn; }
    ClosureButton* cancelButton() const { return m_cancelBtn; }
    ClosureButton* localButton() const { return m_localBtn; }
    QString captchaId() const { return m_captchaId; }

    // A new captcha; when none arrives the login ends with "取验证码失败".
    void loadCaptcha();
    // "登录"
    void doLogin();
    // "注册新账号": the registration window takes this one's place until it closes.
    void openRegister();
    // "不登录，仅在本机使用": turns local mode on and ends the login as done.
    void useLocally();

private:
    enum class Phase { Loading, Ready, SigningIn, Away };
    using Done = std::shared_ptr<std::function<void()>>;

    explicit LoginWindow(std::function<void()> onDone);
    void setPhase(Phase phase);
    void setHint(const QString& text, bool error);
    void captchaArrived(bool fetched, const QString& id, const QImage& image, const QString& problem);
    void comeBack();
    // Ends the login without running onDone.
    void closeQuietly();
    static void loginAnswered(LoginWindow* window, Done done, const QString& user, const std::optional<QString>& error);
    static void runOnce(const Done& done);

    Done m_done;
    Phase m_phase = Phase::Loading;
    int m_loadSeq = 0;
    QString m_captchaId;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_pass = nullptr;
    QLineEdit* m_cap = nullptr;
    CaptchaView* m_capImage = nullptr;
    QLabel* m_hint = nullptr;
    ClosureButton* m_loginBtn = nullptr;
    ClosureButton* m_registerBtn = nullptr;
    ClosureButton* m_refreshBtn = nullptr;
    ClosureButton* m_cancelBtn = nullptr;
    ClosureButton* m_localBtn = nullptr;
};
