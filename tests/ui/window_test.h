#pragma once

#include <QObject>

// The order window: layout, start-up, the line editor and the customer details.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void firstStartDefaults();
  void controlsStandAtTheirPlaces();
  void everyTextFitsItsControl();
  void usageTextHasItsThirtyLines();
  void heightRuleAndColumnWidths();
  void addingOneFile();
  void addingThreeFilesMakesTheLastCurrent();
  void addingManyFilesKeepsEveryLineAndTheWindowUsable();
  void cancelledDialogChangesNothing();
  void fileNameOutsideCodePageIsRefused();
  void modelsKeepTheirContract();
  void cancelFileWithAndWithoutSelection();
  void typingSizesIntoTheDetailFields();
  void conversionErrorAtEveryKeyRelease();
  void typingIntoTheGridCell();
  void materialChooser();
  void materialChooserRunsOncePerChoice();
  void everyPointerMoveOfTheCurrentRowRefreshesTheFields_data();
  void everyPointerMoveOfTheCurrentRowRefreshesTheFields();
  void finishingBoxesFollowTheCurrentLine();
  void applyToAllUsesTheSelectedEntry();
  void customerDetailsSavedOnlyThroughExit();
  void customerDetailsThatCannotBeSavedAreReported_data();
  void customerDetailsThatCannotBeSavedAreReported();
  void keyboardAloneReachesEveryAction();
  void orderTotalFollowsEveryChange();
  void typedNumbersLeaveNoStalePrice_data();
  void typedNumbersLeaveNoStalePrice();
  void sizeProposedFromTheImage();
  void aRemarkPastedPastItsLimitIsSaidWhereItIsTyped();
  void droppedFilesAreAddedAsByTheButton();
  void largerWindowGivesRoomToTheListAndTheGrid();
  void qtTextsAndTheFileDialogInChinese();
  void groupBoxDrawnAsTheStyleDrawsIt();
  void firstDrawingLoadsNoImagePlugIn();
};

// What the order-run test classes share: a fresh UploadFixture for each test
// function; a wait of When() that ran out fails it.
class UploadRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
};

// The order run against a real FTP server on loopback.
class UploadTest : public UploadRunTest {
  Q_OBJECT

 private slots:
  void orderArrivesByteForByte();
  void filesGoSideBySideWhereTheShopAllowsIt();
  void abortReachesEveryLoginSendingSideBySide();
  void orderThatLacksSomethingAsksFirst_data();
  void orderThatLacksSomethingAsksFirst();
  void fileTakenOutAfterTheShopHasItsLineIsToldToTheShop();
  void secondOrderConnectsAgain();
  void emptyWaitingListOnlyConnects();
  void zeroByteFileAndSameBareNames();
  void loginRefused();
  void storRefusedKeepsUnsentFiles();
  void detailsUploadFailureGivesTheOrderBack();
  void abortDuringUpload();
  void dataConnectionNeverOpensThenAbort();
  void leavingDuringRunEndsCleanly_data();
  void leavingDuringRunEndsCleanly();
  void retryAfterRefusedFileKeepsTheShopsOrder();
  void retryAfterTheServerEndedTheIdleLoginGoesAtTheFirstPress();
  void runAfterAbortMidFileSendsNoSecondOrder();
  void cancelledFileDuringDetailsReplyKeepsLinesWithTheirFiles();
  void errorBoxDuringRunDoesNotHoldItUp();
  void waitIsShownWithTheTimeLeft_data();
  void waitIsShownWithTheTimeLeft();
  void refusalIsShownWholeButShort_data();
  void refusalIsShownWholeButShort();
  void wholeRunProgressShowsFileSpeedAndTimeLeft();
  void receiptListsEachConfirmedFileBeforeTheNextLook();
  void runLineFitsTheNameAgainWhenItsRoomChanges();
};

// The order run under faults of the network, the server and the customer's
// files, and what the next run does after each.
class UploadFaultTest : public UploadRunTest {
  Q_OBJECT

 private slots:
  void orderRunUnderFault_data();
  void orderRunUnderFault();
  void fiveGibibyteSparseFileArrivesWhole();
  void customerReadingOfFailures_data();
  void customerReadingOfFailures();
  void everyKindHasAReading();
  void tlsRefusedOnTheWayIsToldInTheStatusAndTheReceipt();
  void strangerAtTheDataPortGetsNothingAndTheRunGoesPassive();
};

// The open order kept across a crash or a restart; edits that land only on
// the lines that take them; the question before leaving.
class KeptOrderTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void keptOrderComesBackAsItWas_data();
  void keptOrderComesBackAsItWas();
  void typedOrderIsKeptAndOfferedAtTheNextStart_data();
  void typedOrderIsKeptAndOfferedAtTheNextStart();
  void unreadableKeptOrderIsSetAside_data();
  void unreadableKeptOrderIsSetAside();
  void movedFilesAreReported();
  void linesTheShopHasTakeNoEditsSpareRowsDo();
  void everyChangeOfADetailFieldReachesTheLine_data();
  void everyChangeOfADetailFieldReachesTheLine();
  void leavingWithFilesWaitingNeverAsks_data();
  void leavingWithFilesWaitingNeverAsks();
  void aSecondWindowKeepsNothing();
  void aLockNamingThisProcessButHeldByNoWindowIsTakenOver();
  void leftOverDetailsOfEndedRunsAreRemoved();
  void aFifoWhereTheProgramKeepsItsFilesIsNotWaitedOn_data();
  void aFifoWhereTheProgramKeepsItsFilesIsNotWaitedOn();
  void aLockThatCannotBeMadeIsSaidAsSuch_data();
  void aLockThatCannotBeMadeIsSaidAsSuch();
  void aLockThatNamesNoProgramIsTakenOver();
  void theQuestionNamesTheFilesAndOnlyRegularFilesGo_data();
  void theQuestionNamesTheFilesAndOnlyRegularFilesGo();
  void aKeptReceiptFolderIsUsedOnlyWhereTheProgramMadeIt_data();
  void aKeptReceiptFolderIsUsedOnlyWhereTheProgramMadeIt();
};

// The order against a real FTP server across a killed program and a failed
// run, and the receipt it leaves.
class OrderSurvivesTest : public UploadRunTest {
  Q_OBJECT

 private slots:
  void killedRunContinuesAfterTheRestart();
  void editAfterAFailedRunIsRefusedAndNewFilesStartBare();
  void aKeptOrderPointingElsewhereSendsOnlyItsFilesAndKeepsTheReceiptAtHome();
};

// The tab 傳送紀錄: each file's state through a failed run, a restart and a
// run that loses its connection; the past orders from their receipts; the
// names a screen reader hears.
class RecordsTest : public UploadRunTest {
  Q_OBJECT

 private slots:
  void fileStatesThroughAFailureARetryAndARestart();
  void theTotalDuringARunHasTheLastEdits();
  void pastOrdersFromTheirReceipts();
  void everyControlHasAChineseName();
};
