/*
 * Builds one collapsible row for a scanned development folder. The header button holds an optional
 * plan checkbox, a folder icon, a name shortened in its middle, the repository count, the size and
 * a turning chevron. Below the header sits a hidden section that lists the folder's repositories.
 * Clicking the header runs toggleExpanded(), which turns the chevron with one animation and fades
 * the section with another: the section is shown before it fades in and hidden only after it fades
 * out. The checkbox never sets itself; it passes each click to the owner's callback and shows
 * whatever plan entry setPlanItem() last handed in.
 */
#include "UI/Manifest/DevDirectoryRow.h"

#include "Platform/CountText.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/RowButton.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/EngineeringTools/EngineeringToolsLook.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace zuvo {

namespace {

// Shared by the chevron turn and the section fade, so both finish together.
constexpr int kExpandMilliseconds = 150;

// A one-line label for counts and sizes; without wrapping it keeps its full text width in the row.
QLabel* rowText(const QString& text, TextStyle style, Tone tone = Tone::primary)
{
    QLabel* label = Typography::label(text, style, QFont::Normal, tone);
    label->setWordWrap(false);
    return label;
}

// A folder's name: as wide as it is, shortened in its middle where the row has no room for it.
QLabel* nameText(const QString& name, TextStyle style)
{
    auto* label = new ElidedLabel(name, Qt::ElideMiddle);
    label->setFont(Typography::font(style));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

} // namespace

// The chevron that points right while collapsed and down while expanded.
class DevDirectoryRow::Chevron : public QWidget {
public:
    // A fixed 12 by 12 box, so the row's layout does not move while the symbol rotates inside it.
    Chevron()
    {
        setObjectName(QStringLiteral("chevron"));
        setFixedSize(12, 12);
    }

    qreal angle() const { return m_angle; }
    // Repaints at once; called for each value the turn animation produces, from 0 (pointing right)
    // to 90 (pointing down).
    void setAngle(qreal angle)
    {
        m_angle = angle;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QPixmap chevron = SymbolIcon::pixmap(QStringLiteral("chevron.right"), 9,
                                                   SystemColors::text(palette(), Tone::tertiary), devicePixelRatioF());
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Moves the origin to the centre and draws the 9-unit symbol at minus half its size, so
        // the rotation turns it about its own middle and it stays centred at any angle.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        painter.drawPixmap(QPointF(-4.5, -4.5), chevron);
    }

private:
    qreal m_angle = 0;
};

// m_fade and m_fadeAnimation start null and are set inside buildRepositories(), which runs in this
// constructor and so comes before any toggleExpanded().
DevDirectoryRow::DevDirectoryRow(DevDirectory devDir, std::optional<MigrationItem> planItem,
                                 std::function<void()> onToggle, std::optional<QString> homeFolder,
                                 QWidget* parent)
    : QWidget(parent)
    , m_devDir(std::move(devDir))
    , m_planItem(std::move(planItem))
    , m_onToggle(std::move(onToggle))
    , m_homeFolder(std::move(homeFolder))
    , m_chevron(new Chevron)
    , m_repositories(nullptr)
    , m_fade(nullptr)
    , m_turn(new QVariantAnimation(this))
    , m_fadeAnimation(nullptr)
{
    setObjectName(QStringLiteral("devDirectoryRow"));
    setProperty("path", m_devDir.path);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new RowButton;
    // Reached with Tab; a click does not leave a focus ring behind.
    header->setFocusPolicy(Qt::TabFocus);
    header->setObjectName(QStringLiteral("directoryHeader"));
    header->setAccessibleName(m_devDir.name);
    // Narrower than its name where the card has no room for it: the name is shortened.
    header->setSizePolicy(QSizePolicy::Preferred, header->sizePolicy().verticalPolicy());
    connect(header, &QAbstractButton::clicked, this, &DevDirectoryRow::toggleExpanded);
    auto* row = new QHBoxLayout(header);
    // A little room at the sides for the focus ring.
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(10);
    // The checkbox exists only when the row is built with a plan entry; a later setPlanItem() with
    // an entry does not add one.
    if (m_planItem) {
        m_checkbox = new QCheckBox;
        m_checkbox->setObjectName(QStringLiteral("includeCheckbox"));
        m_checkbox->setAccessibleName(m_devDir.name);
        m_checkbox->setChecked(m_planItem->isIncluded);
        connect(m_checkbox, &QCheckBox::clicked, this, [this] {
            // QCheckBox has already flipped itself when clicked fires. If the callback changes the
            // plan and setPlanItem() runs before it returns, the box ends on the new state;
            // otherwise it returns to the old one.
            if (m_onToggle)
                m_onToggle();
            // The box shows the plan, not the click: it changes when the plan does.
            m_checkbox->setChecked(m_planItem && m_planItem->isIncluded);
        });
        row->addWidget(m_checkbox);
    }
    row->addWidget(new SymbolIcon(QStringLiteral("folder.fill"), 12, SystemColors::accent(palette())));
    QLabel* name = nameText(m_devDir.name, TextStyle::callout);
    name->setObjectName(QStringLiteral("directoryName"));
    row->addWidget(name);
    QLabel* count = rowText(CountText::of(m_devDir.gitRepoCount, tr("repo")), TextStyle::caption, Tone::tertiary);
    count->setObjectName(QStringLiteral("repoCount"));
    row->addWidget(count);
    // The stretch pushes the size and chevron to the right edge, while the name and count stay at
    // the left.
    row->addStretch(1);
    QLabel* size = rowText(EngineeringToolsLook::bytes(m_devDir.totalSize), TextStyle::caption, Tone::tertiary);
    size->setObjectName(QStringLiteral("directorySize"));
    row->addWidget(size);
    row->addWidget(m_chevron);
    column->addWidget(header);

    // Collapsed at start: m_expanded is false and the section stays hidden until the first toggle.
    m_repositories = buildRepositories();
    m_repositories->hide();
    column->addWidget(m_repositories);

    m_turn->setDuration(kExpandMilliseconds);
    m_turn->setEasingCurve(QEasingCurve::InOutQuad);
    // The turn animation only produces values; this lambda hands each one to the chevron.
    connect(m_turn, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& angle) { m_chevron->setAngle(angle.toReal()); });
}

QWidget* DevDirectoryRow::buildRepositories()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("repositories"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(0);
    const QColor orange = SystemColors::withOpacity(SystemColors::orange(), 0.7);
    for (const GitRepo& repo : m_devDir.gitRepos) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("repositoryLine"));
        line->setProperty("path", repo.path);
        auto* row = new QHBoxLayout(line);
        // Indented 28 on the left, like the hint below, so repository lines sit in from the
        // folder's header.
        row->setContentsMargins(28, 3, 0, 3);
        row->setSpacing(8);
        auto* branch = new SymbolIcon(QStringLiteral("point.topleft.down.to.point.bottomright.curvepath"), 10, orange);
        branch->setFixedWidth(14);
        row->addWidget(branch);
        QLabel* name = nameText(repo.name, TextStyle::caption);
        name->setObjectName(QStringLiteral("repositoryName"));
        row->addWidget(name);
        // Open buttons are built only when there is a home folder, so openRepository() is reached
        // only when m_homeFolder has a value.
        if (m_homeFolder) {
            QPushButton* open =
                Buttons::symbol(QStringLiteral("arrow.up.forward.square"), 10, SystemColors::accent(palette()),
                                tr("Open %1 in file manager").arg(repo.name));
            open->setObjectName(QStringLiteral("openRepositoryButton"));
            // The path is copied into the lambda, so the button does not depend on the loop's
            // repo.
            connect(open, &QPushButton::clicked, this, [this, path = repo.path] { openRepository(path); });
            row->addWidget(open);
        }
        row->addStretch(1);
        row->addWidget(rowText(EngineeringToolsLook::bytes(repo.sizeBytes), TextStyle::caption2, Tone::tertiary));
        column->addWidget(line);
    }
    // Strictly greater: a folder of exactly kRecloneThreshold bytes gets no hint.
    if (m_devDir.totalSize > kRecloneThreshold) {
        auto* hint = new QWidget;
        hint->setObjectName(QStringLiteral("recloneHint"));
        auto* row = new QHBoxLayout(hint);
        row->setContentsMargins(28, 6, 0, 0);
        row->setSpacing(4);
        row->addWidget(new SymbolIcon(QStringLiteral("lightbulb.fill"), 10, SystemColors::orange()));
        row->addWidget(EngineeringToolsLook::tinted(rowText(tr("Consider re-cloning from source control"),
                                                            TextStyle::caption2),
                                                    SystemColors::orange()));
        row->addStretch(1);
        column->addWidget(hint);
    }

    // The effect belongs to the section and the animation to the row. The section starts fully
    // opaque, and toggleExpanded() sets it to 0 before the first fade in.
    m_fade = new QGraphicsOpacityEffect(section);
    m_fade->setOpacity(1);
    section->setGraphicsEffect(m_fade);
    m_fadeAnimation = new QPropertyAnimation(m_fade, "opacity", this);
    m_fadeAnimation->setDuration(kExpandMilliseconds);
    m_fadeAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Hides only if the row is still collapsed when the fade ends, so a click that re-expands
    // during a fade-out leaves the section showing.
    connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!m_expanded)
            m_repositories->hide();
    });
    return section;
}

void DevDirectoryRow::setPlanItem(std::optional<MigrationItem> planItem)
{
    m_planItem = std::move(planItem);
    // When no entry is handed in, the box keeps the state it last showed.
    if (m_checkbox && m_planItem)
        m_checkbox->setChecked(m_planItem->isIncluded);
}

// Each click stops both animations and restarts them from their current values, so a second click
// mid-turn reverses smoothly. For example, collapsing at 45 degrees turns back from 45 to 0 over
// the full 150 ms.
void DevDirectoryRow::toggleExpanded()
{
    m_expanded = !m_expanded;
    m_turn->stop();
    m_turn->setStartValue(m_chevron->angle());
    m_turn->setEndValue(m_expanded ? 90.0 : 0.0);
    m_turn->start();

    // A hidden section is shown at opacity 0 before it fades in. An expand during a fade-out finds
    // the section still visible and fades up from its current opacity.
    if (m_expanded && m_repositories->isHidden()) {
        m_fade->setOpacity(0);
        m_repositories->show();
    }
    m_fadeAnimation->stop();
    m_fadeAnimation->setStartValue(m_fade->opacity());
    m_fadeAnimation->setEndValue(m_expanded ? 1.0 : 0.0);
    m_fadeAnimation->start();
}

// Only "~" and paths starting with "~/" are expanded. With home folder /home/me, "~/src/app"
// becomes /home/me/src/app, because mid(1) keeps the slash. Any other path is opened as given.
void DevDirectoryRow::openRepository(const QString& path) const
{
    QString folder = path;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        folder = m_homeFolder.value_or(QString()) + path.mid(1);
    // Not checked: a folder that has gone shows no message.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace zuvo
