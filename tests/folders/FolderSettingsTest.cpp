/*
 * Checks how a folder setting is kept usable: a path, an alias record and a validity flag are
 * stored under three keys. The first tests cover making, storing and resolving the record; the
 * validation tests then prepare settings and files on disk, validate once and compare all three
 * values with what was there before. The chooser tests drive a real file dialog from a small
 * window, from the button press to the end operation that stores the choice. All of them share the
 * standard settings store, which the fixture points at a file in a temporary folder, so a test
 * sees only what it stored itself.
 */
#include "folders/FolderSettings.h"
#include "folders/MyAliasKit.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

#include "common/TestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FolderSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTemp.isValid());
        SettingsStore::resetStandardForTesting(fTemp.filePath(QStringLiteral("settings.plist")));
    }
    // Runs before the members are destroyed, so the store is switched away from its file while the
    // temporary folder still exists.
    void TearDown() override { SettingsStore::resetStandardForTesting(); }

public:
    // These helpers are public because the case tables call at() and makeFolder() through a
    // FolderSettingsTest reference, which protected access does not allow from the class of a
    // test.
    static SettingsStore &store() { return SettingsStore::standard(); }

    // Follows fBase, so the same relative name means a new place once a test has changed it.
    QString at(const QString &relative) const { return fBase + u'/' + relative; }

    QString makeFolder(const QString &relative) const
    {
        const QString path = at(relative);
        EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
        return path;
    }

    static bool move(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        return QDir().rename(from, to);
    }

    // The stored triple of the for-web-upload folder.
    static QVariant storedPath() { return store().objectForKey(sPrefForWebUploadFolder); }
    // Gives an invalid QVariant while the key is absent; the tests use that to tell "not stored"
    // from an empty or false value.
    static QVariant storedData() { return store().objectForKey(sPrefForWebUploadFolderAliasData); }
    static QVariant storedFlag() { return store().objectForKey(sPrefForWebUploadFolderIsValid); }

    // Has to be declared before fBase, whose initial value is read from it.
    QTemporaryDir fTemp;
    // Where the fixtures of the current case live.
    QString fBase = fTemp.path();
};

// ---- MyAliasKit ---------------------------------------------------------------------------------

TEST_F(FolderSettingsTest, ResolvingReportsAChangedRecordOnlyWhenTheItemMoved)
{
    const QString folder = makeFolder(QStringLiteral("forweb"));
    const QByteArray data = MyAliasKit::aliasDataForPath(folder);
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(MyAliasKit::aliasDataForAliasHandle(nullptr), QByteArray());

    QString path;
    // Filled beforehand to show that resolving an unmoved item clears the value instead of leaving
    // it alone.
    QByteArray changed = "stale";
    ASSERT_TRUE(MyAliasKit::resolveAliasFromData(data, &path, &changed));
    EXPECT_EQ(path, folder);
    EXPECT_TRUE(changed.isEmpty());

    const QString renamed = at(QStringLiteral("For Web"));
    ASSERT_TRUE(move(folder, renamed));
    ASSERT_TRUE(MyAliasKit::resolveAliasFromData(data, &path, &changed));
    EXPECT_EQ(path, renamed);
    // The data still names the old path; the changed record equals one made at the new path.
    EXPECT_EQ(changed, MyAliasKit::aliasDataForPath(renamed));

    // The out-values are optional.
    EXPECT_TRUE(MyAliasKit::resolveAliasFromData(data, nullptr, nullptr));
    // The changed record must resolve by itself, as it would after being stored in place of the
    // old one.
    EXPECT_TRUE(MyAliasKit::resolveAliasFromData(changed, nullptr));
    EXPECT_FALSE(MyAliasKit::resolveAliasFromData(QByteArray(), &path));
}

TEST_F(FolderSettingsTest, SavePathStoresTheRecordOrKeepsTheOldOne)
{
    const QString folder = makeFolder(QStringLiteral("forweb"));
    MyAliasKit::savePath(folder, sPrefForWebUploadFolderAliasData);
    EXPECT_EQ(storedData(), QVariant(MyAliasKit::aliasDataForPath(folder)));

    struct Case
    {
        const char *name;
        QString path;
    };
    const Case cases[] = {{"no path", QString()}, {"nothing there", at(QStringLiteral("gone"))}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        EXPECT_TRUE(MyAliasKit::aliasDataForPath(c.path).isEmpty());
        MyAliasKit::savePath(c.path, sPrefForWebUploadFolderAliasData);
        // A path that gives no record leaves the earlier one stored, so a failed save does not
        // lose the folder already remembered.
        EXPECT_EQ(storedData(), QVariant(MyAliasKit::aliasDataForPath(folder)));
        EXPECT_TRUE(capture.contains(QStringLiteral("no alias record")));
    }
}

// ---- Validation ---------------------------------------------------------------------------------

TEST_F(FolderSettingsTest, ValidationRepairsOrRefusesTheFolderSetting)
{
    // What validation does to the flag: it leaves it alone, or stores true or false.
    enum class Flag { Untouched, True, False };
    struct Setup
    {
        QVariant path;        // the path setting before validation
        QVariant data;        // the alias-record setting before validation
        // Empty when validation has to leave the path setting as it was.
        QString repairedPath; // the path setting afterwards when it is rewritten
    };
    struct Case
    {
        const char *name;
        // A function rather than ready values, because the files must be made after the loop has
        // given the case its own fBase.
        std::function<Setup(FolderSettingsTest &)> prepare;
        bool valid;
        Flag flag;
    };
    const Case cases[] = {
        {"no path setting",
         [](FolderSettingsTest &) {
             return Setup{QVariant(), QVariant(), QString()};
         },
         false, Flag::Untouched},
        {"a path setting that is not text",
         [](FolderSettingsTest &t) {
             // The record is good and its folder exists, but a path that is not text is refused
             // all the same, and nothing is written.
             return Setup{QVariant(qlonglong(7)),
                          MyAliasKit::aliasDataForPath(t.makeFolder(QStringLiteral("f"))),
                          QString()};
         },
         false, Flag::Untouched},
        {"existing folder without a record",
         [](FolderSettingsTest &t) {
             // A folder found at its path is valid without any record, and the flag is not
             // written.
             return Setup{t.makeFolder(QStringLiteral("forweb")), QVariant(), QString()};
         },
         true, Flag::Untouched},
        {"folder renamed",
         [](FolderSettingsTest &t) {
             const QString folder = t.makeFolder(QStringLiteral("forweb"));
             const QByteArray data = MyAliasKit::aliasDataForPath(folder);
             const QString renamed = t.at(QStringLiteral("ForWeb 2026"));
             EXPECT_TRUE(move(folder, renamed));
             // Setting and record both come from before the renaming, so only the record can lead
             // to the new name, which validation then stores as the path.
             return Setup{folder, data, renamed};
         },
         true, Flag::True},
        {"folder moved to another parent",
         [](FolderSettingsTest &t) {
             const QString folder = t.makeFolder(QStringLiteral("event/day1/forweb"));
             const QByteArray data = MyAliasKit::aliasDataForPath(folder);
             const QString moved = t.at(QStringLiteral("archive/2026/forweb"));
             EXPECT_TRUE(move(folder, moved));
             return Setup{folder, data, moved};
         },
         true, Flag::True},
        {"a file with its own record",
         [](FolderSettingsTest &t) {
             const QString file = t.at(QStringLiteral("forweb.txt"));
             EXPECT_TRUE(TestSupport::writeFile(file, "not a folder"));
             // There is no folder at the path, yet the record resolves to the file there, and that
             // counts as valid. The path is expected to be the same afterwards, but the flag is
             // written, unlike for a folder found in place.
             return Setup{file, MyAliasKit::aliasDataForPath(file), file};
         },
         true, Flag::True},
        {"folder deleted",
         [](FolderSettingsTest &t) {
             const QString folder = t.makeFolder(QStringLiteral("forweb"));
             const QByteArray data = MyAliasKit::aliasDataForPath(folder);
             EXPECT_TRUE(QDir(folder).removeRecursively());
             // Neither the path nor the record leads anywhere now. The path setting stays as it
             // was and only the flag turns false.
             return Setup{folder, data, QString()};
         },
         false, Flag::False},
        {"garbage record",
         [](FolderSettingsTest &t) {
             // The length is given because the text holds a NUL: 4 letters, 2 bytes and the 7
             // letters of "garbage" make 13. The magic is right, so the refusal has to come from
             // what follows it.
             return Setup{t.at(QStringLiteral("gone")), QByteArray("QALS\x01\x00garbage", 13),
                          QString()};
         },
         false, Flag::False},
        {"missing folder without a record",
         [](FolderSettingsTest &t) {
             return Setup{t.at(QStringLiteral("gone")), {}, {}};
         },
         false, Flag::False},
        {"record stored as text",
         [](FolderSettingsTest &t) {
             const QString folder = t.makeFolder(QStringLiteral("forweb"));
             // The hex digits describe a real record, but a setting of the wrong type is not
             // converted. As the folder is then renamed, the record would have been the only way
             // to find it.
             const QString data = QString::fromLatin1(MyAliasKit::aliasDataForPath(folder).toHex());
             const QString renamed = t.at(QStringLiteral("renamed"));
             EXPECT_TRUE(move(folder, renamed));
             return Setup{folder, data, QString()};
         },
         false, Flag::False},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder and a settings file for each case keep the files and values of one from
        // deciding another. The folder must exist before the store is pointed into it.
        fBase = fTemp.filePath(QStringLiteral("case%1").arg(n++));
        QDir().mkpath(fBase);
        SettingsStore::resetStandardForTesting(at(QStringLiteral("settings.plist")));
        const Setup setup = c.prepare(*this);
        store().setObject(setup.path, sPrefForWebUploadFolder);
        store().setObject(setup.data, sPrefForWebUploadFolderAliasData);
        // The opposite of what validation would store, so that any write shows.
        const bool flagBefore = c.flag != Flag::True;
        store().setBool(flagBefore, sPrefForWebUploadFolderIsValid);

        EXPECT_EQ(validateFolderPrefWithParam(FolderChooser::forWebUploadFolderParameters()),
                  c.valid);

        // An empty repairedPath means the setting must come back just as it was stored, including
        // the number 7 and the absent value.
        EXPECT_EQ(storedPath(),
                  setup.repairedPath.isEmpty() ? setup.path : QVariant(setup.repairedPath));
        EXPECT_EQ(storedData(), setup.data) << "the stored record is never replaced";
        switch (c.flag) {
        case Flag::Untouched:
            EXPECT_EQ(storedFlag(), QVariant(flagBefore));
            break;
        case Flag::True:
            EXPECT_EQ(storedFlag(), QVariant(true));
            break;
        case Flag::False:
            EXPECT_EQ(storedFlag(), QVariant(false));
            break;
        }
    }
}

// Uses three keys made up for this test, to show that validation takes the names from its
// parameters and is not tied to the upload folder.
TEST_F(FolderSettingsTest, ValidationWorksForAnyTriple)
{
    const QString folder = makeFolder(QStringLiteral("scratch"));
    const QByteArray data = MyAliasKit::aliasDataForPath(folder);
    const QString moved = at(QStringLiteral("elsewhere/scratch"));
    ASSERT_TRUE(move(folder, moved));
    store().setObject(folder, QStringLiteral("prefScratchFolder"));
    store().setObject(data, QStringLiteral("prefScratchFolderAliasData"));

    const QVariantMap parameters = {
        {sPrefFolderNameKey, QStringLiteral("prefScratchFolder")},
        {sPrefFolderAliasDataKey, QStringLiteral("prefScratchFolderAliasData")},
        {sPrefFolderNameIsValidKey, QStringLiteral("prefScratchFolderIsValid")},
    };
    EXPECT_TRUE(validateFolderPrefWithParam(parameters));
    EXPECT_EQ(store().stringForKey(QStringLiteral("prefScratchFolder")), moved);
    EXPECT_TRUE(store().boolForKey(QStringLiteral("prefScratchFolderIsValid")));
    // The upload folder's own setting is still absent, so nothing was written under the usual key.
    EXPECT_FALSE(storedPath().isValid());
}

// ---- The folder chooser -------------------------------------------------------------------------

// A window controller with a folder chooser, as the station and preferences windows have.
class ChooserWindow : public QWidget
{
    Q_OBJECT

public:
    ChooserWindow()
    {
        ibChangeButton = new QPushButton(QStringLiteral("Change..."), this);
        resize(400, 300);
    }

    void ibClickedOnChangeForWebFolder(QWidget *sender)
    {
        // The window gives up its place on top before the panel opens; doOpenPanelDidEnd() gets
        // the window as its last argument and puts it back.
        FolderChooser::setWindowLevel(this, FolderChooser::WindowLevel::Normal);
        doNSOpenPanelWithParameters(FolderChooser::forWebUploadFolderPanelParameters(this, sender));
    }

    // Notes what the chooser reported and then hands it on unchanged. The selection is copied here
    // because the dialog is freed soon afterwards.
    void openPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo)
    {
        ++fCalls;
        fReturnCode = returnCode;
        fContext = contextInfo;
        fChosen = panel->selectedFiles();
        doOpenPanelDidEnd(panel, returnCode, contextInfo, this);
    }

    // Reads the window level back from the window flag, the only trace of it that the tests look
    // at.
    bool onTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

    QPushButton *ibChangeButton = nullptr;
    int fCalls = 0;
    int fReturnCode = -1;
    QVariant fContext;
    QStringList fChosen;
};

// A controller whose end operation lacks the context: it cannot be handed to the chooser.
class WrongEndController : public QObject
{
public:
    void openPanelDidEnd(QFileDialog *, int) {}
};

// Asks only whether the call would compile; nothing is run. The two assertions below turn the
// answer into a build error, so a controller with the wrong signature is caught before any test
// starts.
template<class Controller>
concept TakesTheChooserEnd = requires(Controller *controller)
{
    FolderChooser::endOperation(controller, &Controller::openPanelDidEnd);
};
static_assert(TakesTheChooserEnd<ChooserWindow>);
static_assert(!TakesTheChooserEnd<WrongEndController>);

QFileDialog *openChooser()
{
    // The chooser has a parent but is a window of its own, so it appears among the top-level
    // widgets. Hidden dialogs are passed over, since one that has ended may still be waiting to be
    // deleted.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Looks the button up by its role, so the test does not depend on its text. Null when the dialog
// has no button box or the box lacks that button.
QPushButton *chooserButton(QFileDialog *dialog, QDialogButtonBox::StandardButton which)
{
    auto *box = dialog->findChild<QDialogButtonBox *>();
    return box ? box->button(which) : nullptr;
}

class FolderChooserTest : public FolderSettingsTest
{
protected:
    void SetUp() override
    {
        FolderSettingsTest::SetUp();
        fWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow));
        // Starts the window on top, so that both the lowering before the chooser opens and the
        // raising after it ends can be seen.
        FolderChooser::setWindowLevel(&fWindow, FolderChooser::WindowLevel::Status);
        ASSERT_TRUE(fWindow.onTop());
    }

    // Presses the window's button and checks the chooser that opens, as the operator sees it.
    QFileDialog *pressChangeButton(const QString &expectedStart)
    {
        fWindow.ibClickedOnChangeForWebFolder(fWindow.ibChangeButton);
        QFileDialog *dialog = openChooser();
        EXPECT_NE(dialog, nullptr);
        // The expectation above does not stop the function, and an assertion that does cannot be
        // used where a value is returned.
        if (!dialog)
            return nullptr;
        EXPECT_EQ(fWindow.fCalls, 0) << "the chooser answers later, not while opening";
        EXPECT_FALSE(fWindow.onTop()) << "lowered so the chooser can come above it";
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->parentWidget(), &fWindow);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Please Select the For Web Upload Folder"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        QPushButton *select = chooserButton(dialog, QDialogButtonBox::Open);
        EXPECT_NE(select, nullptr);
        if (select) {
            EXPECT_EQ(select->text(), QStringLiteral("Select"));
        }
        // An empty expectedStart means the caller cannot say where the chooser opens, as when the
        // stored folder is missing.
        if (!expectedStart.isEmpty()) {
            // Canonical paths are compared because the temporary folder may itself be reached
            // through a symbolic link.
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
                      QDir(expectedStart).canonicalPath());
        }
        return dialog;
    }

    void waitForEnd(QPointer<QFileDialog> dialog)
    {
        // Waiting this way keeps the event loop running, which the answer needs to arrive.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fWindow.fCalls > 0; }));
        EXPECT_EQ(fWindow.fCalls, 1);
        EXPECT_TRUE(fWindow.onTop()) << "back above normal windows";
        // The dialog is deleted some time after the end operation. The QPointer turns null by
        // itself when that happens, so it can be watched without touching freed memory.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); })) << "the chooser is freed";
    }

    ChooserWindow fWindow;
};

TEST_F(FolderChooserTest, ChoosingAFolderStoresItsTriple)
{
    const QString start = makeFolder(QStringLiteral("old forweb"));
    const QString chosen = makeFolder(QStringLiteral("new/forweb"));
    store().setObject(start, sPrefForWebUploadFolder);
    // Stored as false so that the true found at the end must have been written by the choice.
    store().setBool(false, sPrefForWebUploadFolderIsValid);

    QPointer<QFileDialog> dialog = pressChangeButton(start);
    ASSERT_TRUE(dialog);
    // With no entry selected, a dialog for folders answers with the folder it is showing, so
    // moving there is enough to choose it.
    dialog->setDirectory(chosen);
    QTest::mouseClick(chooserButton(dialog, QDialogButtonBox::Open), Qt::LeftButton);
    waitForEnd(dialog);

    EXPECT_EQ(fWindow.fReturnCode, FolderChooser::kReturnCodeOK);
    EXPECT_EQ(fWindow.fChosen, QStringList{chosen});
    // The context reaches the end operation as the dictionary of keys, which is how it learns
    // where to store the choice.
    EXPECT_EQ(fWindow.fContext.toMap().value(sPrefFolderNameKey), sPrefForWebUploadFolder);
    EXPECT_EQ(storedPath(), QVariant(chosen));
    EXPECT_EQ(storedFlag(), QVariant(true));
    QString resolved;
    // Resolves the stored record instead of only checking that there is one, so it is known to
    // lead to the chosen folder.
    ASSERT_TRUE(MyAliasKit::resolveAliasFromData(storedData().toByteArray(), &resolved));
    EXPECT_EQ(resolved, chosen);
}

TEST_F(FolderChooserTest, CancellingChangesNoSetting)
{
    const QString start = makeFolder(QStringLiteral("forweb"));
    const QByteArray data = MyAliasKit::aliasDataForPath(start);
    store().setObject(start, sPrefForWebUploadFolder);
    store().setObject(data, sPrefForWebUploadFolderAliasData);
    // The folder exists, so a validation or a store would turn this into true; false afterwards
    // shows that cancelling did neither.
    store().setBool(false, sPrefForWebUploadFolderIsValid);

    QPointer<QFileDialog> dialog = pressChangeButton(start);
    ASSERT_TRUE(dialog);
    // Shows another folder before cancelling, so a choice stored by mistake would differ from the
    // old path.
    dialog->setDirectory(makeFolder(QStringLiteral("other")));
    QTest::mouseClick(chooserButton(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    waitForEnd(dialog);

    EXPECT_EQ(fWindow.fReturnCode, FolderChooser::kReturnCodeCancel);
    EXPECT_EQ(storedPath(), QVariant(start));
    EXPECT_EQ(storedData(), QVariant(data));
    EXPECT_EQ(storedFlag(), QVariant(false));
}

TEST_F(FolderChooserTest, AChosenFolderReplacesAMissingOne)
{
    // The stored folder is gone: the chooser opens somewhere else and still stores the choice.
    store().setObject(at(QStringLiteral("gone")), sPrefForWebUploadFolder);
    const QString chosen = makeFolder(QStringLiteral("forweb"));

    // No start folder is expected; the check below only rules out the missing one.
    QPointer<QFileDialog> dialog = pressChangeButton(QString());
    ASSERT_TRUE(dialog);
    EXPECT_NE(QDir(dialog->directory()).absolutePath(), at(QStringLiteral("gone")));
    dialog->setDirectory(chosen);
    QTest::mouseClick(chooserButton(dialog, QDialogButtonBox::Open), Qt::LeftButton);
    waitForEnd(dialog);

    EXPECT_EQ(storedPath(), QVariant(chosen));
    EXPECT_EQ(storedFlag(), QVariant(true));
    // The folder has not moved since, so a record made now has the same bytes as the one that was
    // stored.
    EXPECT_EQ(storedData(), QVariant(MyAliasKit::aliasDataForPath(chosen)));
}

TEST_F(FolderChooserTest, TheEndWithoutParametersOrWithoutAChoiceStoresNothing)
{
    struct Case
    {
        const char *name;
        int code;
        QVariant context;
        QString chosen;
    };
    const QString folder = makeFolder(QStringLiteral("forweb"));
    const Case cases[] = {
        {"context not a dictionary", FolderChooser::kReturnCodeOK, QStringLiteral("params"),
         folder},
        {"no context", FolderChooser::kReturnCodeOK, QVariant(), folder},
        {"cancel", FolderChooser::kReturnCodeCancel, FolderChooser::forWebUploadFolderParameters(),
         folder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lowers the window again for each case, so finding it on top afterwards shows that the
        // end raised it, even when nothing was stored.
        FolderChooser::setWindowLevel(&fWindow, FolderChooser::WindowLevel::Normal);
        // This panel is not shown. The end operation is called directly, which allows contexts
        // that the window's own button would not send.
        QFileDialog panel(&fWindow);
        panel.setFileMode(QFileDialog::Directory);
        // Gives the panel a folder to report, so in the cases with the OK code only the context
        // can be the reason that nothing is stored.
        panel.setDirectory(c.chosen);
        DiagnosticCapture capture;
        doOpenPanelDidEnd(&panel, c.code, c.context, &fWindow);
        // The fixture starts with empty settings and no case fills them, so a single write by any
        // case would show here.
        EXPECT_FALSE(storedPath().isValid());
        EXPECT_FALSE(storedData().isValid());
        EXPECT_FALSE(storedFlag().isValid());
        EXPECT_TRUE(fWindow.onTop());
        EXPECT_FALSE(capture.lines().isEmpty());
    }
}

TEST_F(FolderChooserTest, NoChooserOpensWithoutSomeoneToAnswer)
{
    struct Case
    {
        const char *name;
        QVariantMap parameters;
    };
    // The cast gives the null pointer a controller type, which a plain nullptr does not carry.
    QVariantMap noDelegate = FolderChooser::forWebUploadFolderPanelParameters(
        static_cast<ChooserWindow *>(nullptr), fWindow.ibChangeButton);
    QVariantMap noOperation =
        FolderChooser::forWebUploadFolderPanelParameters(&fWindow, fWindow.ibChangeButton);
    noOperation.remove(sPanelDidEndSelKey);
    // A name where the reference belongs is not an end operation.
    QVariantMap nameOnly = noOperation;
    // The key is present again but holds a byte string, so looking only for the key would not be
    // enough to refuse it.
    nameOnly.insert(sPanelDidEndSelKey, QByteArrayLiteral("openPanelDidEnd"));
    const Case cases[] = {{"no delegate", noDelegate},
                          {"no end operation", noOperation},
                          {"an operation name", nameOnly}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        doNSOpenPanelWithParameters(c.parameters);
        // Refusing has to show in two ways: no visible dialog and a diagnostic line, since without
        // a delegate nobody could be told.
        EXPECT_EQ(openChooser(), nullptr);
        EXPECT_TRUE(capture.contains(QStringLiteral("no chooser opened")));
    }
}

} // namespace

#include "FolderSettingsTest.moc"
