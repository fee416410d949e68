/*
 * Turns requirement text into a RequirementNode tree with a hand-written lexer feeding a
 * recursive-descent parser. The parser keeps one token of lookahead in current_, refilled by
 * advance() from the lexer, and its requirement, clause and test methods mirror the grammar's
 * precedence levels, with a shared sequence helper building and and or nodes. Every failure is a
 * SyntaxError holding the byte offset of the token where the text left the language, which
 * compileRequirement turns into an errSecRequirementSyntax failure. Parenthesis depth is counted
 * so that nesting past kMaxRequirementNesting is refused before recursing.
 */
#include "security/RequirementParser.h"

#include <optional>
#include <string>

namespace {

struct Token {
  enum class Kind { kEnd, kWord, kString, kOpen, kClose, kOpenBracket, kCloseBracket, kEquals };
  Kind kind = Kind::kEnd;
  std::string text;  // a word, or a string's value without quotes and escapes
  // Byte offset of the token's first character; for kEnd it is the text's length.
  size_t offset = 0;
};

struct SyntaxError {
  size_t offset;
  std::string message;
};

// A token or a node, or where and why the text left the language.
template <class T>
using Parsed = Result<T, SyntaxError>;

// Dot and digits count as word characters, so field.1.2.3, subject.OU and a position number such
// as 12 each lex as one word.
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token, or an error for text that is no token.
  Parsed<Token> next() {
    // Blanks and comments are skipped first so the offset points at the token itself.
    if (auto skipped = skipBlanksAndComments(); !skipped) return skipped.error();
    Token token;
    token.offset = at_;
    // At the end of the text a kEnd token is returned, and further calls keep returning it.
    if (at_ == text_.size()) return token;
    const char c = text_[at_];
    switch (c) {
      case '(': return single(token, Token::Kind::kOpen);
      case ')': return single(token, Token::Kind::kClose);
      case '[': return single(token, Token::Kind::kOpenBracket);
      case ']': return single(token, Token::Kind::kCloseBracket);
      case '=': return single(token, Token::Kind::kEquals);
      case '"': return string(token);
      default: break;
    }
    if (!isWordCharacter(c)) return SyntaxError{at_, "unexpected character"};
    token.kind = Token::Kind::kWord;
    while (at_ < text_.size() && isWordCharacter(text_[at_])) token.text.push_back(text_[at_++]);
    return token;
  }

 private:
  Parsed<Ok> skipBlanksAndComments() {
    while (at_ < text_.size()) {
      if (isBlank(text_[at_])) {
        ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return SyntaxError{at_, "unterminated comment"};
        at_ = end + 2;
      } else {
        break;
      }
    }
    return Ok{};
  }

  Token single(Token& token, Token::Kind kind) {
    token.kind = kind;
    ++at_;
    return token;
  }

  Parsed<Token> string(Token& token) {
    token.kind = Token::Kind::kString;
    ++at_;  // the opening quote
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        // A backslash as the last character breaks out so the unterminated-string error below
        // reports it.
        if (++at_ == text_.size()) break;
        // The offset points back at the backslash, not at the character after it.
        if (text_[at_] != '"' && text_[at_] != '\\') return SyntaxError{at_ - 1, "unknown escape in string"};
      }
      // An escaped character is stored without its backslash, so \" yields a bare quote in the
      // value.
      token.text.push_back(text_[at_++]);
    }
    // The error offset is the opening quote, taken from the token.
    if (at_ == text_.size()) return SyntaxError{token.offset, "unterminated string"};
    ++at_;  // the closing quote
    return token;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// A dotted object identifier: two or more arcs of decimal digits without
// leading zeros, the first 0, 1 or 2.
bool isObjectIdentifier(std::string_view oid) {
  // Anything over 128 characters is refused outright.
  if (oid.empty() || oid.size() > 128) return false;
  size_t arcs = 0;
  size_t start = 0;
  // The loop runs while start <= size so that a trailing dot leaves an empty last arc: in 1.2. the
  // arc after the last dot is empty and rejected.
  while (start <= oid.size()) {
    size_t end = oid.find('.', start);
    if (end == std::string_view::npos) end = oid.size();
    std::string_view arc = oid.substr(start, end - start);
    // Empty arcs and leading zeros fail: 1..2 and 1.02 are rejected, while a lone 0 is allowed.
    if (arc.empty() || (arc.size() > 1 && arc[0] == '0')) return false;
    for (char c : arc) {
      if (c < '0' || c > '9') return false;
    }
    // The first arc must be one digit from 0 to 2: 3.1 and 10.1 are rejected.
    if (arcs == 0 && (arc.size() != 1 || arc[0] > '2')) return false;
    ++arcs;
    start = end + 1;
  }
  // A single arc such as 1 is not enough.
  return arcs >= 2;
}

std::optional<CertificatePosition> positionOf(const std::string& word) {
  using Kind = CertificatePosition::Kind;
  if (word == "leaf") return CertificatePosition{Kind::kLeaf, 0};
  if (word == "root") return CertificatePosition{Kind::kRoot, 0};
  // At most nine digits keeps index*10 within uint32_t (999999999 fits), and refusing leading
  // zeros keeps the printed text equal to what was parsed.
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

  Parsed<RequirementNode> parse() {
    if (auto first = advance(); !first) return first.error();
    auto node = requirement(0);
    // Trailing text is checked only after a successful parse: identifier "a" ) fails at the ).
    if (node && current_.kind != Token::Kind::kEnd) return fail("unexpected text after the requirement");
    return node;
  }

 private:
  // requirement := clause { "or" clause }
  Parsed<RequirementNode> requirement(int depth) {
    // Depth is passed down unchanged here; only a parenthesis raises it.
    return sequence(depth, "or", RequirementNode::Kind::kOr, [this](int d) { return clause(d); });
  }

  // clause := test { "and" test }
  Parsed<RequirementNode> clause(int depth) {
    return sequence(depth, "and", RequirementNode::Kind::kAnd, [this](int d) { return test(d); });
  }

  template <class Operand>
  Parsed<RequirementNode> sequence(int depth, const char* word, RequirementNode::Kind kind, Operand operand) {
    auto first = operand(depth);
    // A single operand without the keyword is returned bare, so and and or nodes always hold at
    // least two operands.
    if (!first || !isWord(word)) return first;
    RequirementNode node;
    node.kind = kind;
    node.operands.push_back(std::move(first).value());
    // Repeated keywords build one flat node: a and b and c gives one and with three operands.
    while (isWord(word)) {
      if (auto advanced = advance(); !advanced) return advanced.error();
      auto next = operand(depth);
      if (!next) return next;
      node.operands.push_back(std::move(next).value());
    }
    return node;
  }

  Parsed<RequirementNode> test(int depth) {
    if (current_.kind == Token::Kind::kOpen) {
      // Checked before recursing: with a limit of 32, the 33rd nested ( fails at its own offset.
      if (depth + 1 > kMaxRequirementNesting) return fail("parentheses nest too deep");
      if (auto advanced = advance(); !advanced) return advanced.error();
      auto inner = requirement(depth + 1);
      if (!inner) return inner;
      if (auto closed = expect(Token::Kind::kClose, "\")\""); !closed) return closed.error();
      // Parentheses leave no node of their own; the inner node is returned as it is.
      return inner;
    }
    RequirementNode node;
    if (isWord("anchor")) {
      if (auto advanced = advance(); !advanced) return advanced.error();
      // The three words are separate tokens, so blanks or comments may stand between them.
      if (auto apple = expectWord("apple"); !apple) return apple.error();
      if (auto generic = expectWord("generic"); !generic) return generic.error();
      node.kind = RequirementNode::Kind::kAnchorGeneric;
      return node;
    }
    if (isWord("identifier")) {
      if (auto advanced = advance(); !advanced) return advanced.error();
      auto value = expectString();
      if (!value) return value.error();
      node.kind = RequirementNode::Kind::kIdentifier;
      node.value = std::move(value).value();
      return node;
    }
    if (isWord("certificate")) return certificate();
    // Empty text lands here at offset 0, since its first token is kEnd.
    return fail("expected a requirement");
  }

  // "certificate" POSITION "[" field "]" [ "=" STRING ]
  Parsed<RequirementNode> certificate() {
    if (auto advanced = advance(); !advanced) return advanced.error();
    RequirementNode node;
    // A position must be a word token that positionOf accepts; a string or a bracket fails here.
    auto position = current_.kind == Token::Kind::kWord ? positionOf(current_.text) : std::nullopt;
    if (!position) return fail("expected \"leaf\", \"root\" or a certificate number");
    node.certificate = *position;
    if (auto advanced = advance(); !advanced) return advanced.error();
    if (auto open = expect(Token::Kind::kOpenBracket, "\"[\""); !open) return open.error();
    if (current_.kind != Token::Kind::kWord) return fail("expected a certificate field");
    const std::string field = current_.text;
    // Kept so that an unsupported-field error points at the field, not at the token after the ].
    const size_t fieldOffset = current_.offset;
    if (auto advanced = advance(); !advanced) return advanced.error();
    if (auto close = expect(Token::Kind::kCloseBracket, "\"]\""); !close) return close.error();

    constexpr std::string_view kFieldPrefix = "field.";
    // Only subject.OU takes = and a string; a field.OID test ends at the ].
    if (field == "subject.OU") {
      if (auto equals = expect(Token::Kind::kEquals, "\"=\""); !equals) return equals.error();
      auto value = expectString();
      if (!value) return value.error();
      node.kind = RequirementNode::Kind::kCertificateSubjectOU;
      node.value = std::move(value).value();
      return node;
    }
    // field.1.2 is accepted, while field.abc and field.1 fall through as unsupported.
    if (field.starts_with(kFieldPrefix) && isObjectIdentifier(std::string_view(field).substr(kFieldPrefix.size()))) {
      node.kind = RequirementNode::Kind::kCertificateField;
      node.value = field.substr(kFieldPrefix.size());
      return node;
    }
    return SyntaxError{fieldOffset, "unsupported certificate field \"" + field + "\""};
  }

  Parsed<Ok> advance() {
    auto token = lexer_.next();
    // On a lexer error current_ keeps the previous token, and the error carries the lexer's own
    // offset.
    if (!token) return token.error();
    current_ = std::move(token).value();
    return Ok{};
  }

  bool isWord(std::string_view word) const { return current_.kind == Token::Kind::kWord && current_.text == word; }

  Parsed<Ok> expect(Token::Kind kind, const char* what) {
    // Advances only when the token matches, so on failure the offset names the wrong token.
    if (current_.kind != kind) return fail(std::string("expected ") + what);
    return advance();
  }

  Parsed<Ok> expectWord(const char* word) {
    if (!isWord(word)) return fail(std::string("expected \"") + word + "\"");
    return advance();
  }

  // The string's value.
  Parsed<std::string> expectString() {
    if (current_.kind != Token::Kind::kString) return fail("expected a quoted string");
    std::string value = current_.text;
    if (auto advanced = advance(); !advanced) return advanced.error();
    return value;
  }

  // Where the current token starts.
  SyntaxError fail(std::string message) const { return SyntaxError{current_.offset, std::move(message)}; }

  Lexer lexer_;
  Token current_;
};

}  // namespace

SecResult<Requirement> compileRequirement(std::string_view text) {
  auto root = Parser(text).parse();
  if (!root) {
    const SyntaxError& error = root.error();
    // The message reads, for example, offset 12: expected "generic".
    return SecFailure{errSecRequirementSyntax, "offset " + std::to_string(error.offset) + ": " + error.message};
  }
  return Requirement(std::move(root).value());
}
