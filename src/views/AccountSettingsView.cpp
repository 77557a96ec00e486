/*
 * Builds the account pane and keeps it in step with an Account: a form for signing in by emailed
 * code while there is no email, the address and the contact list once there is one. Requests for a
 * code, signing in and contact changes return early if m_busy is set, then call setBusy(true) and
 * start a coroutine. run() and finish() show its failure and end the busy state, except for the
 * add sheet, where addBody() does both. The coroutines hold QPointers and check the view after
 * waiting, since it may be destroyed meanwhile. Signals from Account lead to render() and
 * renderContacts(), which redraw from its current state.
 */
#include "views/AccountSettingsView.h"

#include "core/Blanks.h"
#include "core/CodeFilter.h"
#include "services/AccountAPI.h"
#include "services/Preferences.h"
#include "stores/Account.h"
#include "views/AddContactDialog.h"
#include "views/ContactRowDelegate.h"
#include "views/ElidedLabel.h"
#include "views/FailureOf.h"
#include "views/FormSection.h"
#include "views/SecondaryLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int fieldWidth = 280;

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    made->setObjectName(name);
    return made;
}

QToolButton* symbolButton(const QString& symbol, const QString& tip, const QString& name, QWidget* parent)
{
    auto* made = new QToolButton(parent);
    made->setObjectName(name);
    made->setText(symbol);
    made->setToolTip(tip);
    // Without this, assistive technology would have just the bare symbol to announce.
    made->setAccessibleName(tip);
    made->setAutoRaise(true);
    made->setFixedSize(24, 20);
    return made;
}

} // namespace

AccountSettingsView::AccountSettingsView(Account& account, QWidget* parent)
    : QWidget(parent), m_account(account)
{
    setFixedWidth(paneWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
    // Both halves are built at once and render() switches between them, so their widgets must
    // exist before the first render() below.
    buildSignedOut();
    buildSignedIn();
    m_feedback = new SecondaryLabel({}, this);
    m_feedback->setObjectName(u"feedback"_s);
    m_feedback->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_signedOut);
    layout->addWidget(m_accountSection);
    layout->addWidget(m_contactsSection);
    layout->addWidget(m_feedback);
    layout->addStretch();

    m_sheet = new AddContactDialog(this);
    connect(m_sheet, &AddContactDialog::addRequested, this, &AccountSettingsView::addFromSheet);

    connect(&m_account, &Account::emailChanged, this, &AccountSettingsView::render);
    connect(&m_account, &Account::contactsChanged, this, &AccountSettingsView::renderContacts);
    // Hides the label, which would otherwise take up layout spacing while empty.
    setFeedback({});
    render();
}

AccountSettingsView::~AccountSettingsView() = default;

void AccountSettingsView::buildSignedOut()
{
    m_signedOut = new FormSection(u"Account"_s,
                                  u"Optional. Sign in to send your clipboard to other Velloq users. No "
                                  u"password: Velloq emails you a code."_s,
                                  this);
    m_email = new QLineEdit(this);
    m_email->setObjectName(u"email"_s);
    m_email->setPlaceholderText(u"name@example.com"_s);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setFixedWidth(fieldWidth);
    connect(m_email, &QLineEdit::returnPressed, this, &AccountSettingsView::requestCode);
    m_signedOut->addRow(u"Email"_s, m_email);

    m_code = new QLineEdit(this);
    m_code->setObjectName(u"code"_s);
    m_code->setPlaceholderText(u"6 digits"_s);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    m_code->setFixedWidth(fieldWidth);
    connect(m_code, &QLineEdit::returnPressed, this, &AccountSettingsView::signIn);
    // textChanged also fires when the program sets the text, so setCode() passes through
    // codeEdited() as typing does.
    connect(m_code, &QLineEdit::textChanged, this, &AccountSettingsView::codeEdited);
    // The row is kept so that render() can hide it until a code has been sent.
    m_codeRow = m_signedOut->addRow(u"Code"_s, m_code);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    m_sendCode = button(u"Send Code"_s, u"sendCode"_s, buttons);
    m_sendNewCode = button(u"Send a New Code"_s, u"sendNewCode"_s, buttons);
    m_signIn = button(u"Sign In"_s, u"signIn"_s, buttons);
    for (QPushButton* each : {m_sendCode, m_sendNewCode, m_signIn})
        row->addWidget(each);
    connect(m_sendCode, &QPushButton::clicked, this, &AccountSettingsView::requestCode);
    connect(m_sendNewCode, &QPushButton::clicked, this, &AccountSettingsView::requestCode);
    connect(m_signIn, &QPushButton::clicked, this, &AccountSettingsView::signIn);
    m_signedOut->addRow(buttons);
}

void AccountSettingsView::buildSignedIn()
{
    m_accountSection = new FormSection(u"Account"_s, {}, this);
    auto* who = new QWidget(this);
    auto* whoRow = new QHBoxLayout(who);
    whoRow->setContentsMargins(0, 0, 0, 0);
    m_address = new ElidedLabel(who);
    m_address->setObjectName(u"signedInAs"_s);
    auto* signOut = button(u"Sign Out"_s, u"signOut"_s, who);
    // Signing out cannot fail here; the service is told in the background.
    connect(signOut, &QPushButton::clicked, this, [this] { m_account.signOut(); });
    whoRow->addWidget(m_address, 1);
    whoRow->addWidget(signOut);
    m_accountSection->addRow(u"Signed in as"_s, who);

    m_contactsSection = new FormSection(u"Contacts"_s,
                                        u"Contacts appear in the menu once you have added each other. Click "
                                        u"one there to send your clipboard."_s,
                                        this);
    auto* contacts = new QWidget(this);
    auto* stack = new QVBoxLayout(contacts);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    m_list = new QListWidget(contacts);
    m_list->setObjectName(u"contacts"_s);
    m_list->setFixedHeight(listHeight);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegate(new ContactRowDelegate(m_list));
    // Lets the view measure one row and use that size for the others, so rows must not differ in
    // height.
    m_list->setUniformItemSizes(true);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        // The selection is remembered as an email, not as an item, because renderContacts()
        // destroys the items each time it rebuilds the list.
        m_selection = chosen.isEmpty() ? std::nullopt : std::optional(chosen.first()->text());
        renderSelection();
    });
    // The filter sees key presses before the list handles them; eventFilter() picks out Delete.
    m_list->installEventFilter(this);
    m_empty = new SecondaryLabel(u"No contacts yet. Click + to add someone by email."_s, m_list->viewport());
    m_empty->setObjectName(u"emptyContacts"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    // A layout on the viewport itself places the hint over the empty row area and keeps it
    // centred.
    auto* over = new QVBoxLayout(m_list->viewport());
    over->setContentsMargins(16, 16, 16, 16);
    over->addWidget(m_empty, 0, Qt::AlignCenter);
    stack->addWidget(m_list);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 2, 0, 2);
    bar->setSpacing(0);
    m_add = symbolButton(u"+"_s, u"Add a contact"_s, u"addContact"_s, contacts);
    connect(m_add, &QToolButton::clicked, this, &AccountSettingsView::addContact);
    auto* divider = new QFrame(contacts);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedHeight(16);
    m_remove = symbolButton(u"−"_s, u"Remove the selected contact"_s, u"removeContact"_s, contacts);
    connect(m_remove, &QToolButton::clicked, this, &AccountSettingsView::removeSelected);
    bar->addWidget(m_add);
    bar->addWidget(divider);
    bar->addWidget(m_remove);
    bar->addStretch();
    stack->addLayout(bar);
    m_contactsSection->addRow(contacts);
}

bool AccountSettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // Delete removes the selected row. Not Backspace: a slip while typing elsewhere would
    // remove someone.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            removeSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The online flag matters just for an active contact. A status other than the three tested falls
// through to the last text.
QString AccountSettingsView::describe(const Contact& contact)
{
    if (contact.status == "active"_L1)
        return contact.online ? u"Online"_s : u"Offline, content waits until they are back"_s;
    if (contact.status == "waiting"_L1)
        return u"Has not added you yet"_s;
    if (contact.status == "incoming"_L1)
        return u"Added you, add them back to exchange content"_s;
    return u"Not on Velloq yet"_s;
}

QString AccountSettingsView::feedback() const
{
    return m_feedback->text();
}

void AccountSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Asks for fresh account data whenever the pane is shown, as contacts may have changed while
    // it was hidden.
    m_account.refresh();
}

void AccountSettingsView::render()
{
    const bool signedIn = m_account.email().has_value();
    m_signedOut->setVisible(!signedIn);
    m_accountSection->setVisible(signedIn);
    m_contactsSection->setVisible(signedIn);
    // m_codeSent picks the step of the form. Before a code is sent, Send Code is visible and the
    // default button; afterwards the code row, Send a New Code and Sign In appear, and Sign In
    // becomes the default.
    m_codeRow->setVisible(m_codeSent);
    m_sendCode->setVisible(!m_codeSent);
    m_sendNewCode->setVisible(m_codeSent);
    m_signIn->setVisible(m_codeSent);
    m_sendCode->setDefault(!m_codeSent);
    m_signIn->setDefault(m_codeSent);
    m_address->setFullText(m_account.email().value_or(QString()));
    renderContacts();
}

void AccountSettingsView::renderContacts()
{
    // clear() would otherwise emit itemSelectionChanged, whose handler resets m_selection before
    // the loop can match it to a new item. As the handler stays silent here, renderSelection() is
    // called by hand at the end.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    QListWidgetItem* selected = nullptr;
    for (const Contact& contact : m_account.contacts()) {
        auto* item = new QListWidgetItem(contact.email, m_list);
        const QString description = describe(contact);
        item->setData(ContactRowDelegate::DescriptionRole, description);
        item->setData(ContactRowDelegate::OnlineRole, contact.online);
        item->setData(
            Qt::AccessibleTextRole,
            u"%1, %2, %3"_s.arg(contact.email, contact.online ? u"Online"_s : u"Offline"_s, description));
        if (contact.status == "incoming"_L1)
            addBackButton(item, contact.email);
        if (m_selection == contact.email)
            selected = item;
    }
    // When the remembered contact is no longer in the list, the selection is dropped, so the
    // remove button cannot act on an address that is not shown.
    if (selected)
        m_list->setCurrentItem(selected);
    else
        m_selection.reset();
    m_empty->setVisible(m_list->count() == 0);
    renderSelection();
}

void AccountSettingsView::renderSelection()
{
    m_remove->setEnabled(m_selection.has_value());
}

void AccountSettingsView::addBackButton(QListWidgetItem* item, const QString& email)
{
    // On the row itself, so everyone who is waiting for an answer is seen at a glance.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 8, 0);
    row->addStretch();
    QPushButton* addBack = button(u"Add Back"_s, u"addBack"_s, holder);
    QFont small = addBack->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    addBack->setFont(small);
    addBack->setAccessibleName(u"Add %1 back"_s.arg(email));
    addBack->setProperty("contact", email);
    // The email is captured by value because the click comes long after the caller's contact
    // reference has ended.
    connect(addBack, &QPushButton::clicked, this, [this, email] { change(email, true); });
    row->addWidget(addBack, 0, Qt::AlignVCenter);
    // The width kept free beside the text: the button, its 8 px right margin and 8 px more. A
    // button 70 px wide stores 86.
    item->setData(ContactRowDelegate::TrailingWidthRole, addBack->sizeHint().width() + 16);
    // The view takes ownership of the holder, which is why it was made without a parent, and
    // deletes it when the row goes.
    m_list->setItemWidget(item, holder);
}

void AccountSettingsView::setFeedback(const QString& text)
{
    m_feedback->setText(text);
    m_feedback->setVisible(!text.isEmpty());
}

void AccountSettingsView::setBusy(bool busy)
{
    m_busy = busy;
    // Read before setEnabled(false), which would already have moved the focus away.
    if (busy)
        m_focusBeforeBusy = focusWidget();
    setEnabled(!busy);
    // Disabling takes the focus away; the person typing keeps their place.
    if (!busy && m_focusBeforeBusy && m_focusBeforeBusy->isVisible())
        m_focusBeforeBusy->setFocus();
}

void AccountSettingsView::setCode(const QString& code)
{
    m_code->setText(code);
}

void AccountSettingsView::codeEdited(const QString& text)
{
    // Set while the text is being replaced by code that wants no reaction: the correction below
    // and the clearing in signInBody().
    if (m_filtering)
        return;
    const CodeFilter filtered = CodeFilter::apply(text, m_busy);
    if (filtered.code != text) {
        // setText() emits textChanged and enters this method again; the guard makes that inner
        // call return, so the filtered text is handled once, by the outer call.
        const QScopedValueRollback guard(m_filtering, true);
        m_code->setText(filtered.code);
    }
    // The filter can ask for sign-in directly from typing or pasting, with no button press.
    // signIn() still returns if a request is running.
    if (filtered.signIn)
        signIn();
}

// A QCoro task starts running when it is created, so the body is already under way here. Callers
// therefore call setBusy(true) before creating it; otherwise a body that ends at once could be
// followed by a busy state that nobody clears.
void AccountSettingsView::run(QCoro::Task<> body)
{
    finish(QPointer(this), std::move(body));
}

QCoro::Task<> AccountSettingsView::finish(QPointer<AccountSettingsView> self, QCoro::Task<> body)
{
    // failureOf() turns an error from the body into text to show; no value means success.
    const std::optional<QString> failure = co_await failureOf(std::move(body));
    if (!self)
        co_return;
    // On success the feedback is left alone, since the body has set its own message. The busy
    // state ends in both cases.
    if (failure)
        self->setFeedback(*failure);
    self->setBusy(false);
}

void AccountSettingsView::requestCode()
{
    if (m_busy)
        return;
    setBusy(true);
    run(requestCodeBody(QPointer(this), Blanks::trim(m_email->text())));
}

QCoro::Task<> AccountSettingsView::requestCodeBody(QPointer<AccountSettingsView> self, QString address)
{
    // If this throws, the rest is skipped: the form stays at its current step and finish() shows
    // the reason.
    const CodeRequest answer = co_await AccountAPI(Preferences::server()).codeRequest(address);
    if (!self)
        co_return;
    self->m_codeSent = true;
    // codeEdited() runs from here while m_busy is still set, so a filled-in code does not sign in
    // by itself; the person presses Sign In.
    self->setCode(answer.code.value_or(QString()));
    self->setFeedback(answer.code ? u"Development server: the code is filled in."_s
                                  : u"Code sent to %1. Check your inbox."_s.arg(address));
    self->render();
    // Replaces the widget remembered by setBusy(true), so finish() puts the cursor in the code
    // field. render() has to come first, because setBusy() skips a widget that is not visible.
    self->m_focusBeforeBusy = self->m_code;
}

void AccountSettingsView::signIn()
{
    if (m_busy)
        return;
    setBusy(true);
    // The address is trimmed here; the code goes as it is, having been filtered by codeEdited()
    // while it was entered.
    run(signInBody(QPointer(this), QPointer(&m_account), Blanks::trim(m_email->text()), m_code->text()));
}

QCoro::Task<> AccountSettingsView::signInBody(QPointer<AccountSettingsView> self, QPointer<Account> account,
                                              QString address, QString code)
{
    if (!account)
        co_return;
    // A failure leaves through here with m_codeSent and the typed code untouched, so the code can
    // be corrected and tried again.
    co_await account->signIn(address, code);
    if (!self)
        co_return;
    // Back to the first step, so that the form asks for an email again after a later sign-out.
    self->m_codeSent = false;
    {
        const QScopedValueRollback guard(self->m_filtering, true);
        self->setCode({});
    }
    self->setFeedback({});
    self->render();
}

// Serves both the Add Back buttons (add is true) and removal (add is false).
void AccountSettingsView::change(const QString& address, bool add)
{
    if (m_busy)
        return;
    setBusy(true);
    run(changeBody(QPointer(this), QPointer(&m_account), Blanks::trim(address), add));
}

QCoro::Task<> AccountSettingsView::changeBody(QPointer<AccountSettingsView> self, QPointer<Account> account,
                                              QString address, bool add)
{
    if (!account)
        co_return;
    if (add)
        co_await account->contactAdd(address);
    else
        co_await account->contactRemove(address);
    // Clears an earlier failure message. The rows are not touched here; they are rebuilt when
    // Account emits contactsChanged.
    if (self)
        self->setFeedback({});
}

void AccountSettingsView::removeSelected()
{
    if (!m_selection)
        return;
    // Must come before reset(): change() takes the address by reference into m_selection and makes
    // its trimmed copy during the call.
    change(*m_selection, false);
    m_selection.reset();
    m_list->clearSelection();
    renderSelection();
}

void AccountSettingsView::addContact()
{
    m_sheet->clear();
    // open() returns at once; the entered address arrives later through addRequested, which calls
    // addFromSheet().
    m_sheet->open();
}

void AccountSettingsView::addFromSheet()
{
    if (m_busy)
        return;
    m_sheet->setError({});
    setBusy(true);
    // Not passed to run(), because finish() would write a failure into the pane's feedback label
    // behind the sheet.
    addBody(QPointer(this), QPointer(&m_account), m_sheet->address());
}

QCoro::Task<> AccountSettingsView::addBody(QPointer<AccountSettingsView> self, QPointer<Account> account,
                                           QString address)
{
    if (!account)
        co_return;
    // A refusal stays in the sheet, which stays open to correct the address.
    const std::optional<QString> failure = co_await failureOf(account->contactAdd(address));
    if (!self)
        co_return;
    // Ended before the outcome is looked at, so the pane is usable again both after a refusal and
    // after success.
    self->setBusy(false);
    if (failure) {
        self->m_sheet->setError(*failure);
        co_return;
    }
    self->setFeedback({});
    // Reached on success alone, and closes the sheet.
    self->m_sheet->accept();
}
