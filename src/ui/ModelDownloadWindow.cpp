/*
 * Shows a download's progress in a small window that deletes itself when closed. setProgress
 * switches the bar between a busy indicator and a percentage, and the stop button runs the
 * caller's cancel hook before closing.
 */
#include "ModelDownloadWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ModelDownloadWindow::ModelDownloadWindow(const QString& what, std::function<void()> onCancel)
    : m_what(what)
{
    setWindowTitle(QStringLiteral("下载") + what);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(QStringLiteral("正在连接…"), this);
    m_status->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0); // busy until the size is known
    m_bar->setAccessibleName(QStringLiteral("下载进度"));
    auto* note = new QLabel(QStringLiteral("关掉这个窗口不会停止下载；中断了再点一次会接着下。"), this);
    note->setWordWrap(true);
    auto* cancel = new QPushButton(QStringLiteral("停止下载"), this);
    // With an empty hook the button only closes the window.
    connect(cancel, &QPushButton::clicked, this, [this, onCancel = std::move(onCancel)] {
        if (onCancel)
            onCancel();
        close();
    });
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addWidget(note);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    setMinimumWidth(380);
}

void ModelDownloadWindow::setProgress(qint64 have, qint64 total)
{
    const double mb = 1024.0 * 1024.0;
    if (total <= 0) {
        m_bar->setRange(0, 0);
        // Megabytes with one decimal, e.g. 1572864 bytes shows 1.5.
        m_status->setText(QStringLiteral("%1下载中 %2 MB").arg(m_what).arg(have / mb, 0, 'f', 1));
        return;
    }
    // Computed in 64 bits before narrowing: have 52428800 of 104857600 gives 50. The clamp holds
    // the value at 100 if have passes total.
    const int percent = std::clamp(int(have * 100 / total), 0, 100);
    m_bar->setRange(0, 100);
    m_bar->setValue(percent);
    m_status->setText(QStringLiteral("%1下载中 %2%（%3 / %4 MB）").arg(m_what).arg(percent).arg(have / mb, 0, 'f', 1).arg(total / mb, 0, 'f', 1));
}
