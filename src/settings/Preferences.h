#pragma once

#include <QString>

// The settings keys of the station. The key texts are what is stored on disk between runs, so
// they are kept exactly as they are, odd capitals included.

// Start-up and housekeeping.
inline const QString sPrefStartupMode = QStringLiteral("prefStartupMode");
inline const QString sPrefAppVersion = QStringLiteral("prefAppVersion");
inline const QString sPrefDaysToSaveLogsKey = QStringLiteral("prefDaysToSaveLogs");
inline const QString sPrefAutoSyncWithDuriZoruvodu = QStringLiteral("prefAutoSyncWithDuriZoruvodu");
inline const QString sPrefDelayBeforeActivateinSeconds =
    QStringLiteral("prefDelayBeforeActivateinSeconds");
inline const QString sPrefEmailWindowHidesOnDeactivate =
    QStringLiteral("prefEmailWindowHidesOnDeactivate");

// Which form the station window shows the guest: "email" (the e-mail form) or "pledge" (the
// pledge form). A setting of this station's own, chosen in the preferences.
inline const QString sPrefStationFormKind = QStringLiteral("prefStationFormKind");
inline const QString kStationFormKindEmail = QStringLiteral("email");
inline const QString kStationFormKindPledge = QStringLiteral("pledge");
// The on-screen keyboard in the form tab: "auto" (shown when a touch screen is attached), "on"
// or "off"; and the address domains it has a key for.
inline const QString sPrefOnScreenKeyboard = QStringLiteral("prefOnScreenKeyboard");
inline const QString sPrefOnScreenKeyboardDomains = QStringLiteral("prefOnScreenKeyboardDomains");
// "auto" / "on" / "off": the mouse pointer hidden on a touch screen / always / never.
inline const QString sPrefHideCursor = QStringLiteral("prefHideCursor");
// Every submitted entry goes into the entry journal, and a package that cannot be written waits
// in the station's state folder until it can. A setting of this station's own; on by default.
inline const QString sPrefEntryJournal = QStringLiteral("prefEntryJournal");
// The guest's turn, settings of this station's own: how many seconds the confirmation that an
// entry was sent stays on show before the station hides (0: it hides at once), and after how many
// seconds without a touch or a key a form holding text asks "Still there?" (0: never).
inline const QString sPrefThankYouSeconds = QStringLiteral("prefThankYouSeconds");
inline const QString sPrefIdleResetSeconds = QStringLiteral("prefIdleResetSeconds");
// Days the guests' data (the journal's records, the waiting and failed entries, the side files)
// is kept before the station removes it. A setting of this station's own; 30 by default.
inline const QString sPrefGuestDataDays = QStringLiteral("prefGuestDataDays");

// Companion application.
inline const QString sPrefAutoLaunchChildProcess1 = QStringLiteral("prefAutoLaunchChildProcess1");
inline const QString sPrefChildProcess1Name = QStringLiteral("prefChildProcess1Name");
// The guest's entry in progress while the station restarts, with the moment it was held.
inline const QString sPrefEntryHeldForRestart = QStringLiteral("prefEntryHeldForRestart");

// The for-web-upload folder (path, alias record, valid flag).
inline const QString sPrefForWebUploadFolder = QStringLiteral("prefForWebUploadFolder");
inline const QString sPrefForWebUploadFolderAliasData =
    QStringLiteral("prefForWebUploadFolderAliasData");
inline const QString sPrefForWebUploadFolderIsValid =
    QStringLiteral("prefForWebUploadFolderIsValid");

// The photo hand-off and the package.
inline const QString sPrefCustomFuseAction = QStringLiteral("prefCustomFuseAction");
inline const QString sPrefCustomerIdKey = QStringLiteral("prefCustomerIdKey");
inline const QString sPrefNSImagePathKey = QStringLiteral("prefNSImagePathKey");
inline const QString sPrefInfoFromQuilKey = QStringLiteral("prefInfoFromQuilKey");
inline const QString sPrefMustHavePhotoForUpload = QStringLiteral("prefMustHavePhotoForUpload");
inline const QString sPrefGenerateForWebFile = QStringLiteral("prefGenerateForWebFile");
inline const QString sPrefUseDefaultImage = QStringLiteral("prefUseDefaultImage");
inline const QString sPrefDefaultEmailImageName = QStringLiteral("prefDefaultEmailImageName");
// The largest photo file a hand-off may name, in bytes: a larger one is refused unread. A setting
// of this station's own (SettingFallbacks::maxPhotoFileSize()).
inline const QString sPrefMaxPhotoFileSize = QStringLiteral("prefMaxPhotoFileSize");

// The guest's entry.
inline const QString sPrefEmailStringKey = QStringLiteral("prefEmailStringKey");
inline const QString sPrefConfirmEmailStringKey = QStringLiteral("prefConfirmEmailStringKey");
inline const QString sPrefMobileStringKey = QStringLiteral("prefMobileStringKey");
// The region (an ISO 3166 code) whose mobile numbers the form takes, a setting of this station's
// own: "US" (the factory value) keeps the ten-digit rule; any other region takes its mobile
// numbers, and the entry is kept in E.164 form.
inline const QString sPrefMobileRegion = QStringLiteral("prefMobileRegion");
inline const QString sPrefMustConfirmEmail = QStringLiteral("prefMustConfirmEmail");
inline const QString sPrefPromptIfBlankEmail = QStringLiteral("prefPromptIfBlankEmail");
inline const QString sPrefShowOptInCheckbox = QStringLiteral("prefShowOptInCheckbox");
inline const QString sPrefOptInValue = QStringLiteral("prefOptInValue");
// Typo rescue, settings of this station's own: asking "Did you mean …?" before the package is
// written when an address's domain is a slip away from a provider domain of the list.
inline const QString sPrefTypoRescue = QStringLiteral("prefTypoRescue");
inline const QString sPrefTypoRescueDomains = QStringLiteral("prefTypoRescueDomains");

// Printing.
inline const QString sPrefDoPrintQuilPackage = QStringLiteral("prefDoPrintQuilPackage");
inline const QString sPrefDoPrintQuilPackageNumber = QStringLiteral("prefDoPrintQuilPackageNumber");

// The pledge form.
inline const QString sPrefOwnersNameStringKey = QStringLiteral("prefOwnersNameStringKey");
inline const QString sPrefOwnershipTypeStringKey = QStringLiteral("prefOwnershipTypeStringKey");
inline const QString sPrefOwnershipLengthStringKey = QStringLiteral("prefOwnershipLengthStringKey");
inline const QString sPrefOwnersPledgeStringKey = QStringLiteral("prefOwnersPledgeStringKey");
inline const QString sPrefBrindleFormatStringKey = QStringLiteral("prefBrindleFormatStringKey");
inline const QString sPrefBrindleFormatStringKey2 = QStringLiteral("prefBrindleFormatStringKey2");
inline const QString sPrefEditableTextKey = QStringLiteral("prefEditableTextKey");
inline const QString sPrefEditableTextKey2 = QStringLiteral("prefEditableTextKey2");
inline const QString sPrefSelectedEditableTextValue =
    QStringLiteral("prefSelectedEditableTextValue");
inline const QString sPrefSelectedEditableTextValue2 =
    QStringLiteral("prefSelectedEditableTextValue2");
inline const QString sPrefPreviousBrindleInfo = QStringLiteral("prefPreviousBrindleInfo");

// The upload account. The password is never written to a log.
inline const QString sPrefUploadServerHost = QStringLiteral("prefUploadServerHost");
inline const QString sPrefUploadUserName = QStringLiteral("prefUploadUserName");
inline const QString sPrefUploadPassword = QStringLiteral("prefUploadPassword");
inline const QString sPrefUploadEvent = QStringLiteral("prefUploadEvent");
inline const QString sPrefUploadClientId = QStringLiteral("prefUploadClientId");

// The locked kiosk. The operator PIN as its salted hash (OperatorPin; empty: no PIN), the wrong
// PINs in a row and the end of the prompt's lock, and whether the form's fields refuse context
// menus and drops.
inline const QString sPrefOperatorPinHash = QStringLiteral("prefOperatorPinHash");
inline const QString sPrefOperatorPinFailures = QStringLiteral("prefOperatorPinFailures");
inline const QString sPrefOperatorPinLockedUntil = QStringLiteral("prefOperatorPinLockedUntil");
inline const QString sPrefKioskLockdown = QStringLiteral("prefKioskLockdown");

// The settings file itself: the note that quil-defaults leaves in a file it had to start anew
// after moving an unreadable one aside (SettingsFile::RebuiltNote), a dictionary of "movedAsideTo"
// (the old file's new path) and "removed" (the keys removed since, an array of texts). A running
// station writes its settings back into such a file and removes the note; a station that starts
// on it takes the file as it is and removes the note.
inline const QString sPrefSettingsRebuilt = QStringLiteral("prefSettingsRebuilt");
