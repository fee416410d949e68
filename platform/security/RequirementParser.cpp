#include "security/RequirementParser.h"

#include <optional>
#include <string>

namespace {

struct Token {
  enum class Kind { kEnd, kWord, kString, kOpen, kClose, kOpenBracket, kCloseBracket, kEquals };
  Kind kind = Kind::kEnd;
  std::string text;  // a word, or a string's value without quotes and escapes
  size_t offset = 0;
};

struct SyntaxError {
  size_t offset;
  std::string message;
};

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token, or an error for text that is no token.
  std::optional<Token> next(std::optional<SyntaxError>& error) {
    if (!skipBlanksAndComments(error)) return std::nullopt;
    Token token;
    token.offset = at_;
    if (at_ == text_.size()) return token;
    const char c = text_[at_];
    switch (c) {
      case '(': return single(token, Token::Kind::kOpen);
      case ')': return single(token, Token::Kind::kClose);
      case '[': return single(token, Token::Kind::kOpenBracket);
      case ']': return single(token, Token::Kind::kCloseBracket);
      case '=': return single(token, Token::Kind::kEquals);
      case '"': return string(token, error);
      default: break;
    }
    if (!isWordCharacter(c)) {
      error = SyntaxError{at_, "unexpected character"};
      return std::nullopt;
    }
    token.kind = Token::Kind::kWord;
    while (at_ < text_.size() && isWordCharacter(text_[at_])) token.text.push_back(text_[at_++]);
    return token;
  }

 private:
  bool skipBlanksAndComments(std::optional<SyntaxError>& error) {
    while (at_ < text_.size()) {
      if (isBlank(text_[at_])) {
        ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) {
          error = SyntaxError{at_, "unterminated comment"};
          return false;
        }
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  Token single(Token& token, Token::Kind kind) {
    token.kind = kind;
    ++at_;
    return token;
  }

  std::optional<Token> string(Token& token, std::optional<SyntaxError>& error) {
    token.kind = Token::Kind::kString;
    ++at_;  // the opening quote
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        if (++at_ == text_.size()) break;
        if (text_[at_] != '"' && text_[at_] != '\\') {
          error = SyntaxError{at_ - 1, "unknown escape in string"};
          return std::nullopt;
        }
      }
      token.text.push_back(text_[at_++]);
    }
    if (at_ == text_.size()) {
      error = SyntaxError{token.offset, "unterminated string"};
      return std::nullopt;
    }
    ++at_;  // the closing quote
    return token;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// A dotted object identifier: two or more arcs of decimal digits without
// leading zeros, the first 0, 1 or 2.
bool isObjectIdentifier(std::string_view oid) {
  if (oid.empty() || oid.size() > 128) return false;
  size_t arcs = 0;
  size_t start = 0;
  while (start <= oid.size()) {
    size_t end = oid.find('.', start);
    if (end == std::string_view::npos) end = oid.size();
    std::string_view arc = oid.substr(start, end - start);
    if (arc.empty() || (arc.size() > 1 && arc[0] == '0')) return false;
    for (char c : arc) {
      if (c < '0' || c > '9') return false;
    }
    if (arcs == 0 && (arc.size() != 1 || arc[0] > '2')) return false;
    ++arcs;
    start = end + 1;
  }
  return arcs >= 2;
}

std::optional<CertificatePosition> positionOf(const std::string& word) {
  using Kind = CertificatePosition::Kind;
  if (word == "leaf") return CertificatePosition{Kind::kLeaf, 0};
  if (word == "root") return CertificatePosition{Kind::kRoot, 0};
  if (word.empty() || word.size() > 9 || (word.size() > 1 && word[0] == '0')) return std::nullopt;
  uint32_t index = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<uint32_t>(c - '0');
  }
  return CertificatePosition{Kind::kIndex, index};
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) {}

  std::optional<RequirementNode> parse() {
    if (!advance()) return std::nullopt;
    auto node = requirement(0);
    if (node && current_.kind != Token::Kind::kEnd) return fail("unexpected text after the requirement");
    return node;
  }

  SyntaxError error() const { return error_.value_or(SyntaxError{0, "invalid requirement"}); }

 private:
  // requirement := clause { "or" clause }
  std::optional<RequirementNode> requirement(int depth) {
    return sequence(depth, "or", RequirementNode::Kind::kOr, [this](int d) { return clause(d); });
  }

  // clause := test { "and" test }
  std::optional<RequirementNode> clause(int depth) {
    return sequence(depth, "and", RequirementNode::Kind::kAnd, [this](int d) { return test(d); });
  }

  template <class Operand>
  std::optional<RequirementNode> sequence(int depth, const char* word, RequirementNode::Kind kind, Operand operand) {
    auto first = operand(depth);
    if (!first) return std::nullopt;
    if (!isWord(word)) return first;
    RequirementNode node;
    node.kind = kind;
    node.operands.push_back(std::move(*first));
    while (isWord(word)) {
      if (!advance()) return std::nullopt;
      auto next = operand(depth);
      if (!next) return std::nullopt;
      node.operands.push_back(std::move(*next));
    }
    return node;
  }

  std::optional<RequirementNode> test(int depth) {
    if (current_.kind == Token::Kind::kOpen) {
      if (depth + 1 > kMaxRequirementNesting) return fail("parentheses nest too deep");
      if (!advance()) return std::nullopt;
      auto inner = requirement(depth + 1);
      if (!inner || !expect(Token::Kind::kClose, "\")\"")) return std::nullopt;
      return inner;
    }
    RequirementNode node;
    if (isWord("anchor")) {
      if (!advance() || !expectWord("apple") || !expectWord("generic")) return std::nullopt;
      node.kind = RequirementNode::Kind::kAnchorGeneric;
      return node;
    }
    if (isWord("identifier")) {
      if (!advance() || !expectString(node.value)) return std::nullopt;
      node.kind = RequirementNode::Kind::kIdentifier;
      return node;
    }
    if (isWord("certificate")) return certificate();
    return fail("expected a requirement");
  }

  // "certificate" POSITION "[" field "]" [ "=" STRING ]
  std::optional<RequirementNode> certificate() {
    if (!advance()) return std::nullopt;
    RequirementNode node;
    auto position = current_.kind == Token::Kind::kWord ? positionOf(current_.text) : std::nullopt;
    if (!position) return fail("expected \"leaf\", \"root\" or a certificate number");
    node.certificate = *position;
    if (!advance() || !expect(Token::Kind::kOpenBracket, "\"[\"")) return std::nullopt;
    if (current_.kind != Token::Kind::kWord) return fail("expected a certificate field");
    const std::string field = current_.text;
    const size_t fieldOffset = current_.offset;
    if (!advance() || !expect(Token::Kind::kCloseBracket, "\"]\"")) return std::nullopt;

    constexpr std::string_view kFieldPrefix = "field.";
    if (field == "subject.OU") {
      if (!expect(Token::Kind::kEquals, "\"=\"") || !expectString(node.value)) return std::nullopt;
      node.kind = RequirementNode::Kind::kCertificateSubjectOU;
      return node;
    }
    if (field.starts_with(kFieldPrefix) && isObjectIdentifier(std::string_view(field).substr(kFieldPrefix.size()))) {
      node.kind = RequirementNode::Kind::kCertificateField;
      node.value = field.substr(kFieldPrefix.size());
      return node;
    }
    error_ = SyntaxError{fieldOffset, "unsupported certificate field \"" + field + "\""};
    return std::nullopt;
  }

  bool advance() {
    auto token = lexer_.next(error_);
    if (!token) return false;
    current_ = std::move(*token);
    return true;
  }

  bool isWord(std::string_view word) const { return current_.kind == Token::Kind::kWord && current_.text == word; }

  bool expect(Token::Kind kind, const char* what) {
    if (current_.kind != kind) {
      fail(std::string("expected ") + what);
      return false;
    }
    return advance();
  }

  bool expectWord(const char* word) {
    if (!isWord(word)) {
      fail(std::string("expected \"") + word + "\"");
      return false;
    }
    return advance();
  }

  bool expectString(std::string& value) {
    if (current_.kind != Token::Kind::kString) {
      fail("expected a quoted string");
      return false;
    }
    value = current_.text;
    return advance();
  }

  std::nullopt_t fail(std::string message) {
    if (!error_) error_ = SyntaxError{current_.offset, std::move(message)};
    return std::nullopt;
  }

  Lexer lexer_;
  Token current_;
  std::optional<SyntaxError> error_;
};

}  // namespace

SecResult<Requirement> compileRequirement(std::string_view text) {
  Parser parser(text);
  auto root = parser.parse();
  if (!root) {
    const SyntaxError error = parser.error();
    return SecFailure{errSecRequirementSyntax, "offset " + std::to_string(error.offset) + ": " + error.message};
  }
  return Requirement(std::move(*root));
}
