#include "server/request_reader.h"

#include <array>

#include "compose/protocol.h"

namespace zdv::server {
namespace {

// The layout: each container's children, in the order they must come. Leaves have none.
struct Layout {
    std::string_view name;
    std::array<std::string_view, 5> children;  // empty names pad
    bool repeats = false;                      // its one child may come any number of times
};
constexpr std::array<Layout, 5> kLayout = {{
    {element::kData,
     {element::kRequestType, element::kAuth, element::kType, element::kDataStandard,
      element::kDataCustom}},
    {element::kAuth, {element::kUserName, element::kUserPassword}},
    {element::kDataStandard, {element::kModuleName}},
    {element::kDataCustom, {element::kParam}, true},
    {element::kParam, {element::kParamName, element::kParamValue}},
}};

const Layout* LayoutOf(std::string_view name) {
    for (const Layout& l : kLayout) {
        if (l.name == name) {
            return &l;
        }
    }
    return nullptr;
}

class PartsHandler final : public XmlHandler {
  public:
    PartsHandler(RequestParts& parts, std::string_view document)
        : m_parts(parts), m_document(document) {
        m_stack.reserve(8);
    }

    void StartElement(std::string_view name, XmlSpan raw) override {
        Frame frame;
        frame.name = name;  // short names stay inside the string: no allocation
        if (m_stack.empty()) {
            m_parts.root = name;
            frame.layout = name == element::kData ? LayoutOf(name) : nullptr;
            frame.kept = frame.layout != nullptr;
        } else {
            Place(m_stack.back(), name, frame);
        }
        if (frame.leaf != nullptr) {
            frame.cursor = raw.begin + raw.size;
            frame.leaf->begin = frame.cursor;
            // "<a/>" has no content to stand in for.
            frame.plain = raw.size >= 3 && m_document.substr(frame.cursor - 2, 2) != "/>";
        }
        m_stack.push_back(std::move(frame));
    }

    void EndElement(XmlSpan raw) override {
        const Frame& frame = m_stack.back();
        if (frame.leaf != nullptr) {
            frame.leaf->end = raw.begin;
            frame.leaf->plain =
                frame.plain && raw.begin == frame.cursor && m_document.substr(raw.begin, 2) == "</";
        }
        m_stack.pop_back();
    }

    void Text(std::string_view text, XmlSpan raw) override {
        // The innermost text element open takes it (markup inside one is not kept).
        for (std::size_t i = m_stack.size(); i-- > 0;) {
            Frame& frame = m_stack[i];
            if (frame.leaf == nullptr) {
                continue;
            }
            frame.leaf->text.append(text);
            // Plain while each piece (a reference's included) follows straight on the one before.
            frame.plain = frame.plain && i + 1 == m_stack.size() && raw.begin == frame.cursor;
            frame.cursor += raw.size;
            return;
        }
    }

  private:
    struct Frame {
        std::string name;
        const Layout* layout = nullptr;  // a container of the layout
        Leaf* leaf = nullptr;            // a text element of the layout
        bool kept = false;
        std::size_t nextChild = 0;  // the layout position the next child may take
        std::array<bool, 5> seen{};
        bool plain = false;      // a leaf's content, so far
        std::size_t cursor = 0;  // where a leaf's next plain piece must begin
    };

    // Where a child of `parent` belongs, if anywhere.
    void Place(Frame& parent, std::string_view name, Frame& child) {
        if (!parent.kept || parent.layout == nullptr) {
            if (parent.kept) {
                Depart(name, "is markup inside a text element");
            }
            return;
        }
        const Layout& layout = *parent.layout;
        std::size_t index = 0;
        while (index < layout.children.size() && layout.children[index] != name) {
            ++index;
        }
        if (index == layout.children.size() || layout.children[index].empty()) {
            Depart(name, "is not part of the request");
            return;
        }
        if (layout.repeats) {
            ++m_parts.paramCount;
            if (m_parts.params.size() < kMaxKeptParams) {
                m_parts.params.emplace_back();
                child.kept = true;
                child.layout = LayoutOf(name);
            }
            return;
        }
        if (parent.seen[index]) {
            Depart(name, "appears more than once");
            return;
        }
        if (index < parent.nextChild) {
            Depart(name, "is out of order");  // still read
        }
        parent.seen[index] = true;
        parent.nextChild = std::max(parent.nextChild, index + 1);
        child.kept = true;
        child.layout = LayoutOf(name);
        child.leaf = LeafFor(parent, name);
        if (child.leaf != nullptr) {
            child.leaf->present = true;
        }
        MarkContainer(name);
    }

    Leaf* LeafFor(const Frame& parent, std::string_view name) {
        if (parent.layout->name == element::kParam) {
            RequestParts::Param& p = m_parts.params.back();
            return name == element::kParamName ? &p.name : &p.value;
        }
        if (name == element::kRequestType)
            return &m_parts.requestType;
        if (name == element::kUserName)
            return &m_parts.userName;
        if (name == element::kUserPassword)
            return &m_parts.password;
        if (name == element::kType)
            return &m_parts.alarmType;
        if (name == element::kModuleName)
            return &m_parts.moduleName;
        return nullptr;
    }

    void MarkContainer(std::string_view name) {
        if (name == element::kAuth)
            m_parts.auth = true;
        if (name == element::kDataStandard)
            m_parts.dataStandard = true;
        if (name == element::kDataCustom)
            m_parts.dataCustom = true;
    }

    // The path of the element being placed (the frames open, then its own name).
    std::string PathTo(std::string_view name) const {
        std::string path;
        for (const Frame& f : m_stack) {
            path += f.name + "/";
        }
        return path + std::string(name);
    }

    void Depart(std::string_view name, const char* what) {
        // The first few tell the story; a hostile document must not grow this without bound.
        if (m_parts.departures.size() < 8) {
            m_parts.departures.push_back({PathTo(name), what});
        }
    }

    RequestParts& m_parts;
    std::string_view m_document;
    std::vector<Frame> m_stack;
};

}  // namespace

RequestParts ReadRequestParts(std::string_view utf8) {
    RequestParts parts;
    PartsHandler handler(parts, utf8);
    if (auto read = ParseXml(utf8, &handler); !read) {
        parts.error = std::move(read.error());
    }
    return parts;
}

Leaves LeavesOf(RequestParts& parts) {
    Leaves leaves;
    const auto add = [&leaves](Leaf& leaf) { leaves.at[leaves.count++] = &leaf; };
    for (Leaf* leaf : {&parts.requestType, &parts.userName, &parts.password, &parts.alarmType,
                       &parts.moduleName}) {
        add(*leaf);
    }
    for (RequestParts::Param& p : parts.params) {
        add(p.name);
        add(p.value);
    }
    return leaves;
}

}  // namespace zdv::server
