#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/sandrel/grid_fixture.hpp"

namespace {

using Json = nlohmann::ordered_json;
using testing_support::GridFixture;

// The sample's binding of bryggkaffe, with a picture to point at.
class BindingEditor : public GridFixture {
  public:
    BindingEditor() {
        const auto folder = server().paths().button_images_dir;
        std::filesystem::create_directories(folder / "sub");
        std::ofstream(folder / "kaffe.png") << "png";
        std::ofstream(folder / "sub" / "kaffe.png") << "png";
        std::ofstream(config() / "kaffe.png") << "png";
        std::filesystem::create_symlink(config() / "kaffe.png", folder / "ut.png");
    }
    Json first() const {
        for (const auto& binding : bindings()) {
            if (binding["scancode"] == 5000) return binding;
        }
        return nullptr;
    }
};

TEST(binding_editor, refusals_change_no_file) {
    BindingEditor editor;
    const auto before = editor.snapshot();
    const std::string long_concept(21, 'a');
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), R"(400 {"error":"missing scancode"})"},
        {{{"scancode", 5000.0}}, R"(400 {"error":"missing scancode"})"},
        {{{"scancode", "5000"}}, R"(400 {"error":"missing scancode"})"},
        {{{"scancode", 5000}, {"payload", {{"text", 5}}}},
         R"(400 {"error":"ogiltigt värde: payload: \"payload.text\" must be a string"})"},
        {{{"scancode", 123456}}, R"(404 {"error":"ingen knapp på scancode 123456"})"},
        {{{"scancode", 5000}, {"payload", {{"literal", 2}}}, {"concept", "Blue"}},
         R"(400 {"error":"okänd färg \"Blue\""})"},
        {{{"scancode", 5000}, {"concept", "blå"}}, R"(400 {"error":"okänd färg \"blå\""})"},
        {{{"scancode", 5000}, {"concept", long_concept}},
         R"(400 {"error":"okänd färg \")" + long_concept + R"(\""})"},
        {{{"scancode", 5000}, {"image", "../kaffe.png"}},
         R"(400 {"error":"bilden \"../kaffe.png\" finns inte - ladda upp den först"})"},
        {{{"scancode", 5000}, {"image", "sub/kaffe.png"}},
         R"(400 {"error":"bilden \"sub/kaffe.png\" finns inte - ladda upp den först"})"},
        {{{"scancode", 5000}, {"image", "sub"}},
         R"(400 {"error":"bilden \"sub\" finns inte - ladda upp den först"})"},
        {{{"scancode", 5000}, {"image", "ut.png"}},
         R"(400 {"error":"bilden \"ut.png\" finns inte - ladda upp den först"})"},
        {{{"scancode", 5000}, {"widget_id", "title"}, {"label", "Kassa"}},
         R"(400 {"error":"\"title\" har ingen etikett"})"},
        {{{"scancode", 5000}, {"widget_id", "borta"}, {"label", "Kassa"}},
         R"(404 {"error":"ingen knapp \"borta\""})"},
    };
    for (const auto& [body, answer] : cases)
        EXPECT_EQ(editor.post("/bindings/edit", body), answer) << body.dump();
    EXPECT_EQ(editor.snapshot(), before);

    // A bad payload is refused before the file is looked at.
    editor.write("key_bindings.json", "{");
    EXPECT_EQ(editor.post("/bindings/edit", {{"scancode", 5000}, {"payload", {{"text", 5}}}}),
              R"(400 {"error":"ogiltigt värde: payload: \"payload.text\" must be a string"})");
}

TEST(binding_editor, the_face_payload_and_widget_label_are_set_and_removed_in_place) {
    BindingEditor editor;
    ASSERT_EQ(editor.first().dump(), R"({"scancode":5000,"function":"vgrp","payload":{"literal":1}})");
    const auto layout = editor.snapshot()["panel_layout.json"];
    EXPECT_EQ(editor.post("/bindings/edit", {{"scancode", 5000}}), R"(200 {"ok":true})");
    EXPECT_EQ(editor.first().dump(), R"({"scancode":5000,"function":"vgrp","payload":{"literal":1}})");

    EXPECT_EQ(editor.post("/bindings/edit", {{"scancode", 5000},
                                             {"binding_label", "  Kaffe \t"},
                                             {"concept", "blue"},
                                             {"image", "kaffe.png"},
                                             {"payload", {{"literal", 2}}},
                                             {"widget_id", "bryggkaffe"}}),
              R"(200 {"ok":true})");
    EXPECT_EQ(editor.first().dump(), R"({"scancode":5000,"function":"vgrp","payload":{"literal":2},)"
                                     R"("label":"Kaffe","concept":"blue","image":"kaffe.png"})");
    EXPECT_EQ(editor.snapshot()["panel_layout.json"], layout)
        << "widget_id without label leaves the layout alone";

    EXPECT_EQ(editor.post("/bindings/edit", {{"scancode", 5000}, {"widget_id", "te"}, {"label", " Te "}}),
              R"(200 {"ok":true})");
    const Json layout_now = editor.file("panel_layout.json");
    for (const auto& widget : layout_now["widgets"]) {
        if (widget["id"] == "te") {
            EXPECT_EQ(widget["label"], "Te");
        }
    }

    EXPECT_EQ(editor.post("/bindings/edit", {{"scancode", 5000},
                                             {"binding_label", "   "},
                                             {"concept", ""},
                                             {"image", 5},
                                             {"payload", nullptr}}),
              R"(200 {"ok":true})");
    EXPECT_EQ(editor.first().dump(), R"({"scancode":5000,"function":"vgrp"})");
    EXPECT_EQ(editor.post("/bindings/edit", {{"scancode", 5000}, {"payload", nullptr}}),
              R"(200 {"ok":true})");
    EXPECT_EQ(editor.first().dump(), R"({"scancode":5000,"function":"vgrp"})");
}

}  // namespace
