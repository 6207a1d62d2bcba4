#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/crypto/PasswordTools.h"
#include "framework/crypto/RijndaelEncoder.h"
#include "tests/framework/crypto/OpenSslCli.h"

namespace vexa {
namespace {

namespace ossl = test::openssl;

// A database field as far as the password hook sees it.
class FakeField : public IPasswordField {
public:
    void SetTextHandlers(GetTextHandler onGetText, SetTextHandler onSetText) override {
        getText_ = std::move(onGetText);
        setText_ = std::move(onSetText);
    }
    std::string StoredValueAsString() const override { return isNull_ ? std::string() : stored_; }
    void SetStoredValue(const std::string& value) override {
        stored_ = value;
        isNull_ = false;
    }

    std::string text() const { return getText_ ? getText_(*this) : StoredValueAsString(); }
    void setText(const std::string& t) {
        if (setText_) setText_(*this, t);
        else SetStoredValue(t);
    }
    std::string stored_;
    bool isNull_ = true;

private:
    GetTextHandler getText_;
    SetTextHandler setText_;
};

TEST(PasswordToolsTest, StoredSecretEncoderIsTheFixedKeyWithSha1) {
    const std::string key = ossl::keyFromSha1("7E1F0B2C9D4A6E8F1B3C5D7E9F0A2B4C");
    const std::string expected = ossl::base64(ossl::aesCfb8(key, ossl::ivOf(key), "VEXA_MailService"));
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    EXPECT_EQ(TPasswordTools::EncodeString("VEXA_MailService", encoder), expected);
    EXPECT_EQ(TPasswordTools::DecodePassword(expected, encoder), "VEXA_MailService");
    EXPECT_EQ(TPasswordTools::EncodePassword(std::string("VEXA_MailService"), encoder), expected);
}

TEST(PasswordToolsTest, EmptyEncoderAndNullVariant) {
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    EXPECT_EQ(TPasswordTools::EncodeString("plain", nullptr), "plain");
    EXPECT_EQ(TPasswordTools::DecodeString("cGxhaW4=", nullptr), "cGxhaW4=");
    EXPECT_EQ(TPasswordTools::DecodeString(std::optional<std::string>(), encoder), "");
    EXPECT_EQ(TPasswordTools::EncodeString(std::optional<std::string>(), encoder), "");
    EXPECT_EQ(TPasswordTools::DecodeString(std::optional<std::string>(), nullptr), "");
    const std::string cipher = encoder->Encode("abc");
    EXPECT_EQ(TPasswordTools::DecodePassword(std::optional<std::string>(cipher), encoder), "abc");
}

TEST(PasswordToolsTest, RegisteredFieldStoresCipherTextAndShowsPlainText) {
    TPasswordTools::RegisterPasswordField(nullptr);  // nothing happens
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    FakeField field;
    TPasswordTools::RegisterPasswordField(&field);

    field.setText("Geheim \xE2\x82\xAC!");
    ASSERT_FALSE(field.isNull_);
    EXPECT_EQ(field.stored_, encoder->Encode("Geheim \xE2\x82\xAC!"));
    EXPECT_NE(field.stored_, "Geheim \xE2\x82\xAC!");
    EXPECT_EQ(field.text(), "Geheim \xE2\x82\xAC!");

    field.isNull_ = true;  // NULL in the database
    EXPECT_EQ(field.text(), "");
}

TEST(PasswordToolsTest, FieldsRegisterFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&ok, t] {
            FakeField field;
            TPasswordTools::RegisterPasswordField(&field);
            field.setText("pw" + std::to_string(t));
            ok[t] = field.text() == "pw" + std::to_string(t) && field.stored_ != "pw" + std::to_string(t);
        });
    }
    for (auto& th : threads) th.join();
    for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
}  // namespace vexa
