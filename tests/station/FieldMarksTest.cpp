// The mark a refused entry leaves on its field: which field each refusal marks and with what
// hint, that the alerts keep their texts, that a change to the field takes its mark off, and
// that the form still fits its screen with the hints on show.

#include "StationFixture.h"

#include "package/PackageFixtures.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"
#include "station/StationWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace {

using namespace EntryRules;

// The settings a guest's typing leaves; an invalid value is a field left empty.
struct Typed
{
    // The defaults let a case name just the members it needs; those left out stay invalid.
    QVariant email = {}, confirm = {}, mobile = {};
    QVariant name = {}, kind = {}, length = {}, pledge = {};
};

class FieldMarksTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The blank-entry check runs for this upload action (not for "upload.pt5").
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        // With the repeat demanded, the cases can tell an address not typed again from one that
        // differs.
        store().setBool(true, sPrefMustConfirmEmail);
        // With the question about a blank entry switched off, such an entry goes straight to the
        // refusal the cases expect.
        store().setBool(false, sPrefPromptIfBlankEmail);
    }

    void start(bool pledge)
    {
        // The form kind is set before the launch, so the window comes up with the wanted form.
        // What the launch reported is cleared afterwards, so that the test starts from an empty
        // record.
        store().setObject(pledge ? kStationFormKindPledge : kStationFormKindEmail,
                          sPrefStationFormKind);
        launchWithPhoto();
        clearDiagnostics();
    }

    // Writes the settings instead of pressing keys. Both forms take their text from these
    // settings, so one helper serves both. All seven are written on each call, so an omitted
    // member also replaces what an earlier call left.
    void type(const Typed &t)
    {
        store().setObject(t.email, sPrefEmailStringKey);
        store().setObject(t.confirm, sPrefConfirmEmailStringKey);
        store().setObject(t.mobile, sPrefMobileStringKey);
        store().setObject(t.name, sPrefOwnersNameStringKey);
        store().setObject(t.kind, sPrefOwnershipTypeStringKey);
        store().setObject(t.length, sPrefOwnershipLengthStringKey);
        store().setObject(t.pledge, sPrefOwnersPledgeStringKey);
    }

    void submit()
    {
        (window().showsPledgeForm() ? window().submitButtonForBrindle() : window().submitButton())
            ->click();
        // Callers look at alerts, marks and answers right after this function, so it must not
        // return while the submit is still running.
        waitForSubmit();
    }

    void answerEverySheet()
    {
        // Answering one alert can bring up the next, so the sheet is looked up again on each pass.
        // Its first button is pressed, whatever its text.
        while (visibleSheet())
            answerSheet(visibleSheet()->buttons().first()->text());
    }

    // Null when no widget has this object name, so callers have to check before using it.
    QWidget *field(const QString &name) { return window().findChild<QWidget *>(name); }
    void expectEveryMarkFits();

    // The marked fields of both forms, by object name, each with the hint on show under it.
    QMap<QString, QString> marks()
    {
        // The map is sorted by object name, so comparing it with a case's map does not depend on
        // the order in which the widgets are found.
        QMap<QString, QString> found;
        for (QWidget *w : window().findChildren<QWidget *>()) {
            // Only widgets that can be marked have a hint label; the rest are passed over.
            QLabel *hint = window().fieldHint(w);
            if (!hint)
                continue;
            // The window's own answer is the reference for three outward signs: the property, the
            // hint label and the accessible description. They are compared in both directions, so
            // a field without a mark must show none of them.
            const bool marked = window().isMarked(w);
            EXPECT_EQ(w->property("refused").toBool(), marked) << w->objectName().toStdString();
            // isHidden() asks about the label's own state. isVisible() would also depend on its
            // parents, and the fields of the form that is not on show are checked here too.
            EXPECT_EQ(!hint->isHidden(), marked) << w->objectName().toStdString();
            // A screen reader hears the hint with the field.
            EXPECT_EQ(w->accessibleDescription().endsWith(QStringLiteral(". ") + hint->text()),
                      marked)
                << w->objectName().toStdString();
            if (marked)
                found.insert(w->objectName(), hint->text());
        }
        return found;
    }
};

} // namespace

TEST_F(FieldMarksTest, EachRefusalMarksItsFieldAndAChangeThereTakesTheMarkOff)
{
    const QString good = QStringLiteral("alex.morgan@example.com");
    struct Case
    {
        const char *name;
        bool pledge;
        Typed typed;
        QString alert; // the first alert, with its text as it always was
        // The complete set of marks expected, since it is compared as a whole: a mark on a field
        // not listed here fails the case as much as a missing one.
        QMap<QString, QString> marked;
    };
    // The first alert and the marks need not cover the same fields. When address and mobile number
    // are both refused, the first alert is about the address, yet both fields are marked. When
    // nothing is typed, the alert says the addresses differ, but only the address field is marked
    // and not its repeat.
    const Case cases[] = {
        {"an invalid address",
         false,
         {.email = QStringLiteral("alex.mor"), .confirm = QStringLiteral("alex.mor")},
         kEmailRefusedMessage,
         {{QStringLiteral("ibEmailTextField"), kHintInvalidAddress}}},
        {"the two addresses differ",
         false,
         {.email = good, .confirm = QStringLiteral("alex.morgen@example.com")},
         QStringLiteral("Emails do NOT Match."),
         {{QStringLiteral("ibConfirmEmailTextField"), kHintAddressDiffers}}},
        {"the address not typed again",
         false,
         {.email = good},
         QStringLiteral("Emails do NOT Match."),
         {{QStringLiteral("ibConfirmEmailTextField"), kHintRepeatAddress}}},
        {"nothing typed, not even the repeat",
         false,
         {},
         QStringLiteral("Emails do NOT Match."),
         {{QStringLiteral("ibEmailTextField"), kHintNoAddress}}},
        {"only the repeat typed",
         false,
         {.confirm = good},
         QStringLiteral("Emails do NOT Match."),
         {{QStringLiteral("ibEmailTextField"), kHintNoAddress}}},
        {"a refused mobile number",
         false,
         {.email = good, .confirm = good, .mobile = QStringLiteral("12345")},
         kMobileRefusedMessage,
         {{QStringLiteral("ibMobileTextField"), kHintMobile}}},
        {"address and mobile both refused",
         false,
         {.email = QStringLiteral("x@"),
          .confirm = QStringLiteral("x@"),
          .mobile = QStringLiteral("call me")},
         kEmailRefusedMessage,
         {{QStringLiteral("ibEmailTextField"), kHintInvalidAddress},
          {QStringLiteral("ibMobileTextField"), kHintMobile}}},
        {"a blank entry, not asked about",
         false,
         {.email = QString(QLatin1String("")), .confirm = QString(QLatin1String(""))},
         kEmailRefusedMessage,
         {{QStringLiteral("ibEmailTextField"), kHintNoAddress}}},
        {"blank pledge fields",
         true,
         {.email = good,
          .confirm = good,
          .name = QStringLiteral("Rex"),
          .kind = QStringLiteral("  "),
          .pledge = QStringLiteral("I will")},
         kBlankFieldsMessage,
         {{QStringLiteral("ibOwnershipTypeTextField"), kHintBlankField},
          {QStringLiteral("ibOwnershipLengthTextField"), kHintBlankField}}},
        {"a blank pledge and list",
         true,
         {.name = QStringLiteral("Rex"),
          .kind = QStringLiteral("home"),
          .length = QStringLiteral("3 years"),
          .pledge = QStringLiteral("\n")},
         kBlankFieldsMessage,
         {{QStringLiteral("ibOwnersPledgeTextField"), kHintBlankField},
          {QStringLiteral("ibBrindleEmailTextField"), kHintNoAddress}}},
        {"a list with an address that is none",
         true,
         {.email = QStringLiteral("amy@example, zed@example.com"),
          .confirm = QStringLiteral("amy@example, zed@example.com"),
          .name = QStringLiteral("Rex"),
          .kind = QStringLiteral("home"),
          .length = QStringLiteral("3 years"),
          .pledge = QStringLiteral("I will")},
         QStringLiteral("ERROR with Email Entry(ies)!!!"),
         {{QStringLiteral("ibBrindleEmailTextField"), kHintListAddress}}},
        {"a list confirmed with other addresses",
         true,
         {.email = QStringLiteral("amy@example.com,zed@example.com"),
          .confirm = QStringLiteral("amy@example.com,zoe@example.com"),
          .name = QStringLiteral("Rex"),
          .kind = QStringLiteral("home"),
          .length = QStringLiteral("3 years"),
          .pledge = QStringLiteral("I will")},
         QStringLiteral("ERROR with Email Entry(ies)!!!"),
         {{QStringLiteral("ibBrindleConfirmEmailTextField"), kHintListDiffers}}},
        {"a list confirmed with fewer addresses",
         true,
         {.email = QStringLiteral("amy@example.com,zed@example.com"),
          .confirm = QStringLiteral("amy@example.com"),
          .name = QStringLiteral("Rex"),
          .kind = QStringLiteral("home"),
          .length = QStringLiteral("3 years"),
          .pledge = QStringLiteral("I will")},
         QStringLiteral("ERROR with Email Entry(ies)!!!"),
         {{QStringLiteral("ibBrindleConfirmEmailTextField"), kHintListDiffers}}},
        {"a list not typed again",
         true,
         {.email = good,
          .confirm = QStringLiteral(" "),
          .name = QStringLiteral("Rex"),
          .kind = QStringLiteral("home"),
          .length = QStringLiteral("3 years"),
          .pledge = QStringLiteral("I will")},
         QStringLiteral("ERROR with Email Entry(ies)!!!"),
         {{QStringLiteral("ibBrindleConfirmEmailTextField"), kHintRepeatList}}},
        {"a refused mobile number on the pledge",
         true,
         {.email = good,
          .confirm = good,
          .mobile = QStringLiteral("555"),
          .name = QStringLiteral("Rex"),
          .kind = QStringLiteral("home"),
          .length = QStringLiteral("3 years"),
          .pledge = QStringLiteral("I will")},
         kMobileRefusedMessage,
         {{QStringLiteral("ibBrindleMobileTextField"), kHintMobile}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.pledge);
        EXPECT_TRUE(marks().isEmpty());
        type(c.typed);
        submit();
        // A fatal check, because first() on an empty list is not allowed.
        ASSERT_FALSE(alertsShown().isEmpty());
        EXPECT_EQ(alertsShown().first(), c.alert);
        EXPECT_EQ(marks(), c.marked);
        answerEverySheet();
        // A refused entry must not send an answer, even after its alerts have been dismissed.
        EXPECT_TRUE(answers().isEmpty());
        // The first marked field in the form has the keyboard once the alert is answered.
        EXPECT_TRUE(window().isMarked(QApplication::focusWidget()));

        // Each mark stays until its own field changes.
        QMap<QString, QString> left = c.marked;
        // Types into the marked fields one after another and compares everything still marked.
        // With two marks, the first key must leave exactly the other one, and the second key must
        // leave none.
        for (auto it = c.marked.cbegin(); it != c.marked.cend(); ++it) {
            QWidget *marked = field(it.key());
            ASSERT_NE(marked, nullptr);
            marked->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(marked, Qt::Key_A);
            left.remove(it.key());
            EXPECT_EQ(marks(), left) << "after typing into " << it.key().toStdString();
        }
        // Each case gets a fresh station by running the fixture's steps by hand. TearDown has to
        // come first, and the SetUp after the last case is matched by the TearDown that GoogleTest
        // itself calls.
        TearDown();
        SetUp();
    }
}

TEST_F(FieldMarksTest, EveryTryIsCheckedAfreshAndTheNextGuestFindsNoMark)
{
    const QString good = QStringLiteral("alex.morgan@example.com");
    start(false);
    type({.email = good, .confirm = QStringLiteral("alex.morgen@example.com")});
    submit();
    answerEverySheet();
    ASSERT_TRUE(window().isMarked(window().confirmEmailField()));

    // Mended in the other field: the repeat itself never changed, and the next try passes.
    store().setObject(QStringLiteral("alex.morgen@example.com"), sPrefEmailStringKey);
    // The two addresses now agree, but the mark belongs to the repeat, whose own text has not
    // changed. Only the next submit may take it off.
    EXPECT_TRUE(window().isMarked(window().confirmEmailField()));
    submit();
    EXPECT_TRUE(marks().isEmpty());
    // Exactly one answer in all, so the refused first try sent none.
    EXPECT_EQ(answers().size(), 1);

    // A mark left when the turn ends is gone for the next guest, even on a field still empty.
    handOff(QStringLiteral("48"), QString());
    // Without the demand for a repeat, the empty entry is marked on the address field, which is
    // the one checked below.
    store().setBool(false, sPrefMustConfirmEmail);
    type({});
    submit();
    answerEverySheet();
    ASSERT_TRUE(window().isMarked(window().emailField()));
    // The field is empty before and after this call, so no change of its text could take the mark
    // off. Clearing the form has to remove the marks as well.
    controller().clearAllFields();
    EXPECT_TRUE(marks().isEmpty());
}

// With every field of the pledge form marked, the form still fits its screen: the fit gives
// the hints their room and cuts none of them. (Portrait: the same on the portrait screen.)
void FieldMarksTest::expectEveryMarkFits()
{
    start(true);
    // Only a mobile number that is refused is given, so that one submit leaves as many hints as
    // possible on the form.
    type({.mobile = QStringLiteral("555")});
    submit();
    answerEverySheet();
    const QMap<QString, QString> marked = marks();
    // The sizes below mean something only with the hints on show, so a different number of marks
    // ends the helper here.
    ASSERT_EQ(marked.size(), 5);
    // The layout is not done when submit() returns. Events are processed until a hint has a
    // height, since measuring earlier could read sizes from before the hints took their room.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            return window().fieldHint(window().brindleEmailField())->height() > 0;
        },
        5000));
    const QSize screen = window().screen()->size();
    // The minimum size is checked besides the actual one: a window whose minimum is larger than
    // the screen could not be made to fit it.
    EXPECT_LE(window().minimumSizeHint().height(), screen.height());
    EXPECT_LE(window().minimumSizeHint().width(), screen.width());
    // boundedTo takes the smaller of each side, so the sizes are equal only if neither side
    // exceeds the screen. A window of 1000 by 900 on a screen of 1000 by 800 would come back as
    // 1000 by 800 and fail.
    EXPECT_TRUE(window().geometry().size().boundedTo(screen) == window().geometry().size());
    for (auto it = marked.cbegin(); it != marked.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QLabel *hint = window().fieldHint(field(it.key()));
        // heightForWidth gives the height the wrapped text needs at the label's present width.
        // Less than that would cut the text.
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint is cut";
        // One line.
        EXPECT_LT(hint->height(), 2 * hint->fontMetrics().height());
        // The label's position is relative to its parent, so it is mapped to the window before the
        // whole rectangle is tested against it.
        EXPECT_TRUE(
            window().rect().contains(QRect(hint->mapTo(&window(), QPoint(0, 0)), hint->size())));
    }
    // The form on a screen that has room for it does not scroll for its hints.
    EXPECT_EQ(window().formScrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(FieldMarksTest, TheFormWithEveryMarkFitsItsScreen)
{
    expectEveryMarkFits();
}

using PortraitFieldMarksTest = FieldMarksTest;

// The alias gives the same fixture a second suite name. Nothing in the fixture or in this test
// chooses a screen, so the two tests differ only by the screen they are run on.
TEST_F(PortraitFieldMarksTest, TheFormWithEveryMarkFitsItsScreen)
{
    expectEveryMarkFits();
}
