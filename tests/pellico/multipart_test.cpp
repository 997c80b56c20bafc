#include "pellico/src/multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pellico::multipart::Form;

constexpr const char* form_type = "multipart/form-data; boundary=XyZ";

// Every field as "name=data", or the first error.
std::string walk(std::string_view content_type, std::string_view body) {
    auto form = Form::open(content_type, body);
    if (!form) return "open: " + form.error();
    std::string out;
    for (;;) {
        auto head = form->next_field();
        if (!head) return out + "field: " + head.error();
        if (!*head) return out;
        auto data = form->read_field();
        if (!data) return out + "read: " + data.error();
        out += (*head)->name + "=" + std::string(*data) + ";";
    }
}

TEST(multipart, ReadsFieldsInOrder) {
    const std::string body =
        "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhej\r\n"
        "--XyZ  \r\ncontent-disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\n\x89PNG\r\n--X\r\n\r\n--XyZ--\r\nepilogue";
    EXPECT_EQ(walk(form_type, body), "note=hej;file=\x89PNG\r\n--X\r\n;");
}

TEST(multipart, FieldHeadAndQuotedBoundary) {
    const std::string body =
        "--a b\r\nContent-Disposition: form-data; name=\"fi\\\"le\"; filename=\"x.png\"\r\n"
        "Content-Type: image/png\r\n\r\nDATA\r\n--a b--";
    auto form = Form::open("Multipart/Form-Data; charset=utf-8; Boundary=\"a b\"", body);
    ASSERT_TRUE(form) << form.error();
    auto head = form->next_field();
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->name, "fi\"le");
    EXPECT_EQ((*head)->filename, "x.png");
    EXPECT_EQ((*head)->content_type, "image/png");
    EXPECT_EQ(std::string(*form->read_field()), "DATA");
    auto end = form->next_field();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(multipart, SkipsUnreadFields) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n111\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n222\r\n--XyZ--";
    auto form = Form::open(form_type, body);
    ASSERT_TRUE(form);
    ASSERT_EQ((*form->next_field())->name, "a");
    ASSERT_EQ((*form->next_field())->name, "b");
    EXPECT_EQ(std::string(*form->read_field()), "222");
}

TEST(multipart, Refusals) {
    struct Case {
        std::string content_type;
        std::string body;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"application/json", "", "open: the content type is not multipart"},
        {"multipart/form-data", "", "open: the content type has no boundary"},
        {"multipart/form-data; boundary=", "", "open: invalid boundary"},
        {"multipart/form-data; boundary=\"open", "",
         "open: content type: unterminated quoted value of boundary"},
        {form_type, "no delimiter here", "field: no boundary in the body"},
        {form_type, "--XyZ\r\nbroken\r\n\r\n", "field: header line without a colon"},
        {form_type, "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--",
         "field: field without Content-Disposition"},
        {form_type, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n",
         "field: field head without an end"},
        {form_type, "--XyZx\r\n", "field: boundary not followed by a line end"},
        {form_type, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ncut short",
         "read: the field has no closing boundary"},
        {form_type, "--XyZ--", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.content_type, c.body), c.result) << c.body;
}

TEST(multipart, SkippingAFieldWithoutEndIsAFieldError) {
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever ends";
    auto form = Form::open(form_type, body);
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->next_field());
    auto next = form->next_field();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "the field has no closing boundary");
}

}  // namespace
