/*
 * Applies hand-built control tags to a display list and reads the objects back by depth. The list
 * keeps its state between calls of apply_control_tags, so later steps in a test build on what
 * earlier ones left, and tags within one frame take effect in order. Control fields are optional,
 * and much of what is checked is how place, modify and replace differ in treating fields that are
 * set, unset or already present on the object.
 */
#include "engine/movie/display_list.hpp"

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

// Sets only depth and action. Tests add fields to the returned value, so whatever they don't add
// counts as not carried.
PlaceControl place(std::uint16_t depth, std::uint16_t id) {
    PlaceControl p;
    p.depth = depth;
    p.action = PlaceAction::place(id);
    return p;
}

Matrix translate(std::int32_t tx, std::int32_t ty) {
    Matrix m;
    m.tx = tx;
    m.ty = ty;
    return m;
}

TEST(DisplayList, PlaceOverOccupiedDepthReplacesWholeObject) {
    DisplayList list;
    auto first = place(3, 10);
    first.name = "hero";
    first.ratio = 7;
    first.clip_depth = 9;
    auto second = place(3, 11);
    // The second placement carries no optional fields, so a name, ratio or clip depth found
    // afterwards could only be left over from the first.
    apply_control_tags(list, FrameTags{first, second});
    const auto* obj = list.at(3);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->character_id, 11);
    EXPECT_FALSE(obj->name);
    EXPECT_FALSE(obj->ratio);
    EXPECT_FALSE(obj->clip_depth);
    EXPECT_EQ(obj->matrix, Matrix::identity());
    EXPECT_TRUE(obj->color_transform.is_identity());
}

TEST(DisplayList, ModifyChangesOnlyCarriedFields) {
    DisplayList list;
    auto p = place(1, 5);
    p.name = "a";
    p.matrix = translate(40, 60);
    p.clip_depth = 4;
    apply_control_tags(list, FrameTags{p});

    PlaceControl ratio_only;
    ratio_only.depth = 1;
    ratio_only.action = PlaceAction::modify();
    ratio_only.ratio = 300;
    // Same change aimed at depth 2, where nothing was placed. The size check below shows that a
    // modification does not create an object.
    PlaceControl nowhere = ratio_only;
    nowhere.depth = 2;
    nowhere.matrix = translate(1, 1);
    apply_control_tags(list, FrameTags{ratio_only, nowhere});

    ASSERT_EQ(list.size(), 1u);
    const auto& obj = *list.at(1);
    EXPECT_EQ(obj.ratio, 300);
    EXPECT_EQ(obj.matrix, translate(40, 60));
    EXPECT_EQ(obj.clip_depth, 4);
    EXPECT_EQ(obj.name, "a");
    EXPECT_EQ(obj.character_id, 5);

    PlaceControl move;
    move.depth = 1;
    move.action = PlaceAction::modify();
    // A zero translation that is carried differs from no matrix at all: it must overwrite 40, 60.
    move.matrix = translate(0, 0);
    ColorTransform ct;
    ct.a_mult = 128;
    move.color_transform = ct;
    apply_control_tags(list, FrameTags{move});
    EXPECT_EQ(list.at(1)->matrix, translate(0, 0));
    EXPECT_EQ(list.at(1)->color_transform, ct);
    // The ratio came from the call before and this tag did not carry one, so it stays.
    EXPECT_EQ(list.at(1)->ratio, 300);
}

TEST(DisplayList, ReplaceKeepsInstanceStateOrActsAsPlace) {
    DisplayList list;
    auto p = place(2, 5);
    p.name = "old";
    p.clip_depth = 8;
    p.ratio = 3;
    p.matrix = translate(100, 0);
    apply_control_tags(list, FrameTags{p});

    PlaceControl r;
    r.depth = 2;
    r.action = PlaceAction::replace(6);
    // Name, clip depth and ratio all differ from those of the object at depth 2, so the checks can
    // tell that a replacement there ignores them. At the empty depth 7 the carried name is used.
    r.name = "new";
    r.clip_depth = 12;
    r.ratio = 9;
    PlaceControl r_empty;
    r_empty.depth = 7;
    r_empty.action = PlaceAction::replace(6);
    r_empty.name = "fresh";
    apply_control_tags(list, FrameTags{r, r_empty});

    const auto& replaced = *list.at(2);
    EXPECT_EQ(replaced.character_id, 6);
    EXPECT_EQ(replaced.name, "old");
    EXPECT_EQ(replaced.clip_depth, 8);
    EXPECT_EQ(replaced.ratio, 3);
    EXPECT_EQ(replaced.matrix, translate(100, 0));

    const auto& created = *list.at(7);
    EXPECT_EQ(created.character_id, 6);
    EXPECT_EQ(created.name, "fresh");
    EXPECT_EQ(created.matrix, Matrix::identity());
    EXPECT_TRUE(created.color_transform.is_identity());

    // Unlike name, ratio and clip depth, a carried matrix does take effect on an occupied depth.
    // Without one, the old matrix stayed.
    PlaceControl r_move = r;
    r_move.matrix = translate(5, 5);
    apply_control_tags(list, FrameTags{r_move});
    EXPECT_EQ(list.at(2)->matrix, translate(5, 5));
}

TEST(DisplayList, RemoveIgnoresCharacterIdAndEmptyDepths) {
    DisplayList list;
    apply_control_tags(list, FrameTags{place(1, 5), place(2, 6)});
    // The first value is a character id and the second a depth. Id 99 does not match the object at
    // depth 1, which is character 5, yet that object is removed; depth 40 is empty and nothing
    // happens.
    apply_control_tags(list, FrameTags{RemoveControl{99, 1}, RemoveControl{std::nullopt, 40}});
    EXPECT_EQ(list.at(1), nullptr);
    ASSERT_NE(list.at(2), nullptr);
    EXPECT_EQ(list.size(), 1u);
}

TEST(DisplayList, NonPlacementTagsLeaveListAndOrderIsByDepth) {
    DisplayList list;
    apply_control_tags(list, FrameTags{place(5, 1), place(1, 2), place(3, 3)});
    DisplayList before = list;
    apply_control_tags(list, FrameTags{ShowFrameControl{}, BackgroundControl{{1, 2, 3, 255}},
                                       VideoFrameControl{{}, 1, 0}});
    EXPECT_EQ(list, before);
    std::vector<std::uint16_t> depths;
    for (const auto& [depth, obj] : list) depths.push_back(obj.depth);
    // Placed as 5, 1, 3 but visited as 1, 3, 5: iteration goes by depth, not by order of
    // placement.
    EXPECT_EQ(depths, (std::vector<std::uint16_t>{1, 3, 5}));
}

TEST(DisplayList, NewPlacementsGetNewInstanceSerials) {
    DisplayList list;
    apply_control_tags(list, FrameTags{place(1, 5)});
    // Held by value, because the object at depth 1 is changed and replaced below.
    const auto first = list.at(1)->instance;
    EXPECT_NE(first, 0u);

    PlaceControl move;
    move.depth = 1;
    move.action = PlaceAction::modify();
    move.matrix = translate(1, 2);
    PlaceControl same = move;
    // Depth 1 already holds character 5, so this replacement changes nothing about which character
    // is shown.
    same.action = PlaceAction::replace(5);
    apply_control_tags(list, FrameTags{move, same});
    EXPECT_EQ(list.at(1)->instance, first);  // moved and re-pointed at the same character

    PlaceControl other = same;
    // Only the character differs from the step before, and that alone is enough for a new serial.
    other.action = PlaceAction::replace(6);
    apply_control_tags(list, FrameTags{other});
    const auto replaced = list.at(1)->instance;
    EXPECT_NE(replaced, first);

    apply_control_tags(list, FrameTags{place(1, 6)});  // placed again over itself
    EXPECT_NE(list.at(1)->instance, replaced);
    EXPECT_NE(list.at(1)->instance, first);

    DisplayList copy = list;  // copies keep their serials
    EXPECT_EQ(copy.at(1)->instance, list.at(1)->instance);
}

TEST(DisplayList, DescribesActions) {
    EXPECT_EQ(describe(PlaceAction::place(7)), "Place(7)");
    EXPECT_EQ(describe(PlaceAction::modify()), "Modify");
    EXPECT_EQ(describe(PlaceAction::replace(12)), "Replace(12)");
}

}  // namespace
}  // namespace orvex::engine
