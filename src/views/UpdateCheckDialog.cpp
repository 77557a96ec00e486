#include "views/UpdateCheckDialog.h"

#include "services/Updates.h"
#include "views/SecondaryLabel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

UpdateCheckDialog::UpdateCheckDialog(Updates& updates, QWidget* parent) : QDialog(parent), m_updates(updates)
{
    setWindowTitle(u"Velloq"_s);
    setObjectName(u"updateCheck"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_message = new QLabel(this);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_message->setMinimumWidth(320);
    layout->addWidget(m_message);
    m_detail = new SecondaryLabel({}, this);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setMaximumWidth(400);
    layout->addWidget(m_detail);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);

    auto* buttons = new QDialogButtonBox(this);
    m_install = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_close = buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(m_install, &QPushButton::clicked, this, [this] {
        hide();
        m_updates.checkForUpdates();
    });
    connect(m_close, &QPushButton::clicked, this, &QDialog::hide);
    connect(&m_updates, &Updates::checkStarted, this, &UpdateCheckDialog::showChecking);
    connect(&m_updates, &Updates::checkEnded, this, &UpdateCheckDialog::showResult);
}

QString UpdateCheckDialog::message() const
{
    return m_message->text();
}

QString UpdateCheckDialog::detail() const
{
    return m_detail->text();
}

void UpdateCheckDialog::showChecking()
{
    m_message->setText(u"Checking for Updates…"_s);
    m_detail->setText(u"Velloq downloads a new version, if there is one, and checks its signature."_s);
    m_progress->setVisible(true);
    m_install->setVisible(false);
    m_close->setText(u"Close"_s);
    present();
}

void UpdateCheckDialog::showResult(const Updater::Result& result)
{
    m_progress->setVisible(false);
    m_install->setVisible(false);
    m_close->setText(u"OK"_s);
    switch (result.outcome) {
    case Updater::Outcome::UpToDate:
        m_message->setText(u"Velloq is up to date."_s);
        m_detail->setText(u"Version %1 is the newest version."_s.arg(result.version));
        break;
    case Updater::Outcome::Available:
        m_message->setText(u"Velloq %1 is available."_s.arg(result.version));
        m_detail->setText(u"Turn on “Install updates automatically” or check again to download it."_s);
        break;
    case Updater::Outcome::Staged:
        m_message->setText(u"Velloq %1 is ready to install."_s.arg(result.version));
        m_detail->setText(u"It is installed when Velloq quits, or now with a restart."_s);
        m_install->setText(u"Restart to Update to %1"_s.arg(result.version));
        m_install->setVisible(true);
        m_install->setDefault(true);
        m_close->setText(u"Later"_s);
        break;
    case Updater::Outcome::Failed:
        m_message->setText(u"Velloq could not check for updates."_s);
        m_detail->setText(result.error);
        break;
    }
    present();
}

void UpdateCheckDialog::present()
{
    show();
    raise();
    activateWindow();
}
