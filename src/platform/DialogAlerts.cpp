#include "DialogAlerts.h"

#include "core/Log.h"

#include <QMessageBox>
#include <QTimer>

void DialogAlerts::show(const QString& informativeText)
{
    // Not modal, and not run in a loop of its own: whoever waits for the outcome (a bus call
    // from a file manager, a drag source) gets it while the box is open, and the icon still
    // takes the right file dropped next.
    qCInfo(lcApp, "Alert: %s", qUtf8Printable(informativeText));
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Velloq"), informativeText, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("alert"));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
    QTimer::singleShot(0, box, [box] {
        box->raise();
        box->activateWindow();
    });
}
