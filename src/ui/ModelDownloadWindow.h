#pragma once
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

// A small window that shows a model download as it goes, with a way to stop it.
class ModelDownloadWindow : public QWidget {
    Q_OBJECT
public:
    // `what` names the model ("识别模型"); `onCancel` runs when the user stops the download.
    ModelDownloadWindow(const QString& what, std::function<void()> onCancel);
    // Bytes so far and in all; total 0 when the server did not say.
    void setProgress(qint64 have, qint64 total);

private:
    QString m_what;
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
};
