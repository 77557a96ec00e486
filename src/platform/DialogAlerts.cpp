#include "DialogAlerts.h"

#include <QMessageBox>
#include <QTimer>

void DialogAlerts::show(const QString& informativeText)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velloq"), informativeText, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    box.exec();
}
