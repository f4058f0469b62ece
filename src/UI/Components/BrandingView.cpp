/*
 * Shows one of three faces, chosen from the welcome controller's logo state: the application icon,
 * a busy spinner, or the profile's logo. The constructor asks the controller to load the logo and
 * reruns refresh whenever the logo or its loading flag changes. refresh picks the face, and
 * setFace makes only that one visible, emitting faceChanged only when the face actually differs.
 */
#include "UI/Components/BrandingView.h"

#include "App/WelcomeController.h"
#include "UI/Components/AppIcon.h"
#include "UI/Components/BusyIndicator.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

BrandingView::BrandingView(WelcomeController& welcome, QWidget* parent)
    : QWidget(parent)
    , m_welcome(welcome)
    , m_icon(new QLabel)
    , m_spinner(new BusyIndicator(BusyIndicator::Size::large))
    , m_spinnerFrame(new QWidget)
    , m_logo(new QLabel)
{
    setObjectName(QStringLiteral("branding"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    m_icon->setAlignment(Qt::AlignCenter);
    // Room for the shadow below the icon.
    m_icon->setFixedSize(kIconSize + 16, kIconSize + 16);
    // The effect is parented to the label, so it lives and dies with it. The label is 16 px larger
    // than the icon to leave room for the 4 px drop and the 8 px blur.
    auto* shadow = new QGraphicsDropShadowEffect(m_icon);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 4);
    m_icon->setGraphicsEffect(shadow);

    m_spinnerFrame->setFixedSize(64, 64);
    auto* spinnerLayout = new QVBoxLayout(m_spinnerFrame);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);

    m_logo->setAlignment(Qt::AlignCenter);

    // All three faces start hidden; the refresh call at the end of the constructor reveals the one
    // that fits the controller's state.
    for (QWidget* face : {static_cast<QWidget*>(m_icon), m_spinnerFrame, static_cast<QWidget*>(m_logo)}) {
        column->addWidget(face, 0, Qt::AlignCenter);
        face->hide();
    }

    connect(&m_welcome, &WelcomeController::brandingLogoChanged, this, &BrandingView::refresh);
    connect(&m_welcome, &WelcomeController::isBrandingLogoLoadingChanged, this, &BrandingView::refresh);
    m_welcome.loadBrandingLogo();
    refresh();
}

QString BrandingView::faceName() const
{
    switch (m_face) {
    case Face::applicationIcon:
        return QStringLiteral("applicationIcon");
    case Face::loading:
        return QStringLiteral("loading");
    case Face::logo:
        return QStringLiteral("logo");
    }
    return {};
}

QPixmap BrandingView::picture() const
{
    return m_face == Face::logo ? m_logo->pixmap() : m_icon->pixmap();
}

void BrandingView::refresh()
{
    // A logo already in hand wins even while loading is reported. The application icon is the
    // fallback when there is neither a logo nor a load under way.
    if (!m_welcome.brandingLogo().isNull())
        showLogo(m_welcome.brandingLogo());
    else if (m_welcome.isBrandingLogoLoading())
        setFace(Face::loading);
    else
        showApplicationIcon();
}

void BrandingView::showApplicationIcon()
{
    m_icon->setPixmap(AppIcon::icon().pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));
    setFace(Face::applicationIcon);
}

void BrandingView::showLogo(const QImage& image)
{
    // One image pixel to one point, then fitted into the box whole.
    QImage logo = image;
    logo.setDevicePixelRatio(1);
    // For example, a 400×100 image fits the 100×64 box as 100×25. At a device pixel ratio of 2 it
    // is scaled to 200×50 pixels and tagged with ratio 2, so it draws sharply at 100×25 points.
    const QSize fitted = logo.size().scaled(kLogoBox, Qt::KeepAspectRatio);
    QPixmap pixmap = QPixmap::fromImage(
        logo.scaled(fitted * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    m_logo->setPixmap(pixmap);
    m_logo->setFixedSize(fitted);
    setFace(Face::logo);
}

void BrandingView::setFace(Face face)
{
    // Visibility is set before the equality check, so the constructor's first refresh reveals the
    // application icon even though m_face already starts as that face and no signal goes out.
    m_icon->setVisible(face == Face::applicationIcon);
    m_spinnerFrame->setVisible(face == Face::loading);
    m_logo->setVisible(face == Face::logo);
    if (m_face == face)
        return;
    m_face = face;
    Q_EMIT faceChanged();
}

} // namespace zuvo
