#include "UI/Components/BrandingView.h"

#include "UI/Components/AppIcon.h"
#include "UI/Components/BusyIndicator.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QNetworkReply>
#include <QVBoxLayout>

namespace zuvo {

BrandingView::BrandingView(const std::optional<QUrl>& logo, QWidget* parent)
    : QWidget(parent)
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
    auto* shadow = new QGraphicsDropShadowEffect(m_icon);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 4);
    m_icon->setGraphicsEffect(shadow);

    m_spinnerFrame->setFixedSize(64, 64);
    auto* spinnerLayout = new QVBoxLayout(m_spinnerFrame);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);

    m_logo->setAlignment(Qt::AlignCenter);

    for (QWidget* face : {static_cast<QWidget*>(m_icon), m_spinnerFrame, static_cast<QWidget*>(m_logo)}) {
        column->addWidget(face, 0, Qt::AlignCenter);
        face->hide();
    }

    if (logo)
        load(*logo);
    else
        showApplicationIcon();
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

void BrandingView::load(const QUrl& url)
{
    setFace(Face::loading);
    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(kLoadTimeout).count()));
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const QImage image = reply->error() == QNetworkReply::NoError ? QImage::fromData(reply->readAll()) : QImage();
        if (image.isNull())
            showApplicationIcon();
        else
            showLogo(image);
    });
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
    m_icon->setVisible(face == Face::applicationIcon);
    m_spinnerFrame->setVisible(face == Face::loading);
    m_logo->setVisible(face == Face::logo);
    if (m_face == face)
        return;
    m_face = face;
    Q_EMIT faceChanged();
}

} // namespace zuvo
