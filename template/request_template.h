#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "compose/text8.h"
#include "template/sources.h"
#include "template/template_text.h"

namespace zdv::tmpl {

// The form's texts, each a template; the password is never one.
struct NotificationTemplate {
    TemplateText user, alarmType, module;
    std::string password;  // 8-bit
    std::vector<std::pair<TemplateText, TemplateText>> fields;
};

// What each request of a plan is made from: the same bytes every time, the form composed anew, or
// a raw request's text with its placeholders filled in.
class RequestTemplate {
  public:
    static RequestTemplate Fixed(std::string wire);
    static RequestTemplate Composed(NotificationTemplate form, const Text8Codec& codec);
    static RequestTemplate Raw(TemplateText text);

    // Every request is the same: FixedWire() is it.
    bool IsFixed() const { return m_kind == Kind::Fixed; }
    const std::string& FixedWire() const { return m_fixed; }
    const Needs& Uses() const { return m_needs; }

    // Each placeholder, to bind or check before anything is sent.
    template <typename F>
    void ForEach(F&& f) {
        for (std::size_t i = 0; i < TextCount(); ++i) {
            Text(i).ForEach(f);
        }
    }

  private:
    friend class RequestMaker;
    enum class Kind { Fixed, Composed, Raw };
    // The texts a request is made of: the user, the alarm type, the module, then each field's name
    // and value; or the raw request.
    std::size_t TextCount() const;
    const TemplateText& Text(std::size_t i) const;
    TemplateText& Text(std::size_t i) {
        return const_cast<TemplateText&>(std::as_const(*this).Text(i));
    }
    void Prepare();

    Kind m_kind = Kind::Fixed;
    std::string m_fixed;
    std::string m_refusal;  // Fixed: why it is never sent, when the composer refuses it
    NotificationTemplate m_form;
    TemplateText m_raw;
    const Text8Codec* m_codec = nullptr;
    Needs m_needs;
    // The composed request cut where its templated texts go, for requests whose values need no
    // conversion: then a request is its pieces and its values, escaped as the composer would.
    struct Cut {
        std::vector<std::string> pieces;  // one more than holes
        std::vector<std::size_t> holes;   // the text (by Text()) that goes after each piece
    };
    std::optional<Cut> m_cut;
    std::vector<std::size_t> m_varying;  // the texts (by Text()) that hold placeholders
};

// One virtual user's maker of requests: its buffers are used again, so a request costs no
// allocation once they have grown.
class RequestMaker {
  public:
    explicit RequestMaker(const RequestTemplate& request);
    // The request and its zero byte, valid until the next call; else why it is not sent (the
    // composer's refusal, a variable not set, a request past the largest one).
    Expected<std::string_view, std::string> Make(const RequestDraw& draw);

  private:
    Expected<std::string_view, std::string> Compose(const RequestDraw& draw);
    Expected<std::string_view, std::string> ComposeInFull();

    const RequestTemplate& m_request;
    std::vector<std::string> m_values;
    std::string m_wire;
};

}  // namespace zdv::tmpl
