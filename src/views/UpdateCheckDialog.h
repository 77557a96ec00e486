#pragma once

#include "services/Updater.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class Updates;

// The small window of a check the user asked for: "Checking for Updates…" while it runs,
// then whether Velloq is up to date, the new version ready to install, or the failure.
class UpdateCheckDialog : public QDialog
{
    Q_OBJECT
public:
    // `updates` must outlive the dialog.
    explicit UpdateCheckDialog(Updates& updates, QWidget* parent = nullptr);

    void showChecking();
    void showResult(const Updater::Result& result);

    QString message() const;
    QString detail() const;
    QPushButton* installButton() const { return m_install; }

private:
    void present();

    Updates& m_updates;
    QLabel* m_message;
    QLabel* m_detail;
    QProgressBar* m_progress;
    QPushButton* m_install;
    QPushButton* m_close;
};
