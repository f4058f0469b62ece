#pragma once

#include <QNetworkAccessManager>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;

namespace zuvo {

class BusyIndicator;

// The logo block of the welcome screen: the organisation's logo named by the profile, or the
// application's icon without one and whenever the logo cannot be loaded or is no image.
class BrandingView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString face READ faceName NOTIFY faceChanged)

public:
    enum class Face {
        applicationIcon,
        loading,
        logo,
    };

    // How long a logo may take to arrive.
    static constexpr std::chrono::seconds kLoadTimeout{15};
    // The box a logo is fitted into, keeping its proportions.
    static constexpr QSize kLogoBox{100, 64};
    static constexpr int kIconSize = 128;

    // `logo`: the organisation's logo to load and show in place of the icon; none for the icon.
    explicit BrandingView(const std::optional<QUrl>& logo, QWidget* parent = nullptr);

    Face face() const { return m_face; }
    QString faceName() const;
    // The picture shown: the icon or the logo as fitted.
    QPixmap picture() const;

Q_SIGNALS:
    void faceChanged();

private:
    void load(const QUrl& url);
    void showApplicationIcon();
    void showLogo(const QImage& image);
    void setFace(Face face);

    QNetworkAccessManager m_network;
    QLabel* m_icon;
    BusyIndicator* m_spinner;
    QWidget* m_spinnerFrame;
    QLabel* m_logo;
    Face m_face = Face::applicationIcon;
};

} // namespace zuvo
