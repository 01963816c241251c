// The quick-reply editor, opened from the status menu.
#include "AppDelegate.h"

#include "ui/QuickReplyWindow.h"

#include <QPointer>

void AppDelegate::openQuickReply()
{
    QPointer<AppDelegate> self(this);
    QuickReplyWindow::show([self] {
        if (self)
            self->qrRefreshPhrases();
    });
    qrRefreshPhrases();
}
