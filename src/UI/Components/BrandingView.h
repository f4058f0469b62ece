#pragma once

#include <QWidget>

class QLabel;

namespace zuvo {

class BusyIndicator;
class WelcomeController;

// The logo block of the welcome screen: the organisation's logo named by the profile, which the
// welcome's controller fetches, or the application's icon without one and whenever the logo
// cannot be had or is no image.
class BrandingView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString face READ faceName NOTIFY faceChanged)

public:
    enum class Face {
        applicationIcon,
        loading,
        logo,
    };

    // The box a logo is fitted into, keeping its proportions.
    static constexpr QSize kLogoBox{100, 64};
    static constexpr int kIconSize = 128;

    // Asks `welcome` for the organisation's logo, when the profile names one, and shows what it has.
    explicit BrandingView(WelcomeController& welcome, QWidget* parent = nullptr);

    Face face() const { return m_face; }
    QString faceName() const;
    // The picture shown: the icon or the logo as fitted.
    QPixmap picture() const;

Q_SIGNALS:
    void faceChanged();

private:
    void refresh();
    void showApplicationIcon();
    void showLogo(const QImage& image);
    void setFace(Face face);

    WelcomeController& m_welcome;
    QLabel* m_icon;
    BusyIndicator* m_spinner;
    QWidget* m_spinnerFrame;
    QLabel* m_logo;
    Face m_face = Face::applicationIcon;
};

} // namespace zuvo
