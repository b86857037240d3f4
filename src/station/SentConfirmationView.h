#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>

class PhotoView;
class QLabel;

// What the guest sees once the entry went out: the whole station window, the guest's photo and
// "On its way to" the addresses it goes to; or, for an entry that could be kept nowhere, that it
// could not be saved and that a member of staff must see it. It covers the window it is put on
// (a child of it, following its size) and takes every tap meant for the form under it.
class SentConfirmationView : public QWidget
{
    Q_OBJECT

public:
    explicit SentConfirmationView(QWidget *window);

    // Shows photo (may be null) and the texts for addresses; kept false: the failure texts.
    // scale: the station form's drawing scale, so the texts keep their size relative to it.
    void present(const QPixmap &photo, const QStringList &addresses, bool kept, qreal scale);
    void dismiss();

    // The texts on show, as a screen reader reads them.
    QString headingText() const;
    QString detailText() const;

    static constexpr int kMostAddressesShown = 4;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    // The addresses each on a line of their own, elided in the middle when wider than the card.
    void fillAddresses();

    PhotoView *fPhoto = nullptr;
    QLabel *fHeading = nullptr;
    QLabel *fLead = nullptr;
    QLabel *fAddresses = nullptr;
    QWidget *fCard = nullptr;
    QStringList fAddressList;
    bool fKept = true;
};
