#include "views/UploadProgressView.h"

#include "core/ByteCount.h"
#include "core/MenuName.h"
#include "core/Transfer.h"
#include "core/TransferRate.h"
#include "views/MenuIcons.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int barSteps = 1000;

double fraction(qint64 offset, qint64 size)
{
    return size >= 1 ? double(offset) / double(size) : 0.0;
}

} // namespace

UploadProgressView::UploadProgressView(QWidget* parent)
    : QWidget(parent), m_name(new QLabel(this)), m_bar(new QProgressBar(this)), m_detail(new QLabel(this)),
      m_stop(new QToolButton(this))
{
    setFixedSize(rowWidth, rowHeight);
    // Long names are cut in the middle by MenuName; the label only needs to not grow.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setMinimumWidth(1);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_detail->setFont(small);
    m_detail->setTextFormat(Qt::PlainText);
    QPalette secondary = m_detail->palette();
    secondary.setColor(QPalette::WindowText, MenuIcons::secondaryText(palette()));
    m_detail->setPalette(secondary);

    m_stop->setAutoRaise(true);
    m_stop->setIcon(MenuIcons::symbol(QStringLiteral("xmark.circle.fill")));
    m_stop->setIconSize(QSize(16, 16));
    m_stop->setToolTip(QStringLiteral("Cancel this upload"));
    m_stop->setAccessibleName(QStringLiteral("Cancel Upload"));
    m_stop->setFocusPolicy(Qt::NoFocus);
    connect(m_stop, &QToolButton::clicked, this, &UploadProgressView::cancel);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_name);
    stack->addWidget(m_bar);
    stack->addWidget(m_detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 12, 0);
    row->setSpacing(8);
    row->addLayout(stack, 1);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
}

void UploadProgressView::show(const Transfer& transfer, int others, double bytesPerSecond, bool stalled)
{
    m_shown = transfer.id;
    const QString file = QFileInfo(transfer.source.path()).fileName();
    const QString name = QStringLiteral("Uploading ") + MenuName::shortName(file, MenuName::progressLimit);
    // A label does not elide by itself. What the row cannot hold is cut once, from the whole
    // name: cutting the shortened one again would show two ellipses side by side.
    const int room = rowWidth - 14 - 8 - 12 - m_stop->sizeHint().width();
    const QFontMetrics metrics = m_name->fontMetrics();
    m_name->setText(metrics.horizontalAdvance(name) <= room
                        ? name
                        : metrics.elidedText(QStringLiteral("Uploading ") + file, Qt::ElideMiddle, room));
    m_name->setToolTip(name);
    m_bar->setValue(int(fraction(transfer.offset, transfer.size) * barSteps));
    m_detail->setText(detail(transfer.offset, transfer.size, others, bytesPerSecond, stalled));
    setAccessibleName(summary());
}

void UploadProgressView::cancel()
{
    if (m_shown && onCancel)
        onCancel(*m_shown);
}

QString UploadProgressView::nameText() const
{
    return m_name->toolTip();
}

QString UploadProgressView::detailText() const
{
    return m_detail->text();
}

double UploadProgressView::barValue() const
{
    return double(m_bar->value()) / barSteps;
}

QString UploadProgressView::summary() const
{
    return nameText() + QStringLiteral(", ") + detailText();
}

QString UploadProgressView::detail(qint64 offset, qint64 size, int others, double bytesPerSecond,
                                   bool stalled)
{
    // In whole numbers: 0.29 × 100 in floating point is 28.99….
    const qint64 percent = size >= 1 ? qBound<qint64>(0, offset, size) * 100 / size : 0;
    QString text = QStringLiteral("%1 % · %2 of %3")
                       .arg(QString::number(percent), ByteCount::format(offset), ByteCount::format(size));
    if (offset < size && stalled)
        text += QStringLiteral(" · waiting for the server…");
    else if (offset < size && bytesPerSecond > 0)
        text += QStringLiteral(" · %1/s · %2")
                    .arg(ByteCount::format(qint64(bytesPerSecond)),
                         TransferRate::timeLeft(TransferRate::secondsLeft(size - offset, bytesPerSecond)));
    if (others > 0)
        text += QStringLiteral(" · %1 more").arg(others);
    return text;
}
