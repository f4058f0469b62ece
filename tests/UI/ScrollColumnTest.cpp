#include "UI/Components/ScrollColumn.h"

#include "support/RunTask.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// A column 40 in from the sides and 24 from the top and bottom, in an area 300 high, with
// content of a given height.
TEST(ScrollColumnTest, ContentGivesUpItsInsetBeforeItScrollsAndKeepsItsMarginsBesideTheBar)
{
    const struct {
        const char* name;
        int contentHeight;
        bool scrolls;
        QMargins inset;
    } cases[] = {
        {"room to spare", 200, false, {40, 24, 40, 24}},
        {"exactly the room", 252, false, {40, 24, 40, 24}},
        {"a little over: the inset gives way", 270, false, {40, 15, 40, 15}},
        {"over by more than the inset", 400, true, {40, 24, 40, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(40, 24, 40, 24);
        auto* content = new QWidget;
        content->setFixedHeight(c.contentHeight);
        column->addWidget(content);
        ScrollColumn area(column);
        area.resize(400, 300);
        area.show();
        test::spinFor(5ms);

        EXPECT_EQ(area.verticalScrollBar()->maximum() > 0, c.scrolls);
        QMargins expected = c.inset;
        if (c.scrolls)
            expected.setRight(40 - area.verticalScrollBar()->sizeHint().width());
        EXPECT_EQ(column->contentsMargins(), expected);

        // Content that shrinks back takes its whole inset again.
        content->setFixedHeight(100);
        test::spinFor(5ms);
        EXPECT_EQ(column->contentsMargins(), QMargins(40, 24, 40, 24));
        EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
    }
}

} // namespace
} // namespace zuvo
