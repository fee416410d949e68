/*
 * Runs the codesign tool at `CODESIGN_PATH` through a shell, once for each command line, and
 * checks its exit status and its combined output. One test signs a file with the leaf, its chain
 * and an identifier, then verifies it against the test root with several requirements and anchors,
 * and feeds it conflicting options and a key that does not match the certificate.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "TestCertificates.h"

namespace {

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string& arguments) {
  // `2>&1` merges stderr into the output that is read back.
  const std::string command = std::string(CODESIGN_PATH) + " " + arguments + " 2>&1";
  // The status stays -1 when `popen` fails or when the tool did not exit normally.
  Outcome outcome{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[512];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.output.append(buffer, got);
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // Wraps the text in single quotes for the shell and turns each ' into '\'' so `a'b` becomes
  // `'a'\''b'`; the requirements contain double quotes and spaces.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(CodesignTool, SignsAndVerifies) {
  auto& certificates = TestCertificates::get();
  const std::string file = certificates.path("tool-signed");
  writeFile(file, "some program");
  const std::string anchor = " --anchor " + certificates.path("root.pem") + " ";

  Outcome signing = run("--sign --key " + certificates.path("leaf.key") + " --cert " + certificates.path("leaf.pem") +
                        " --chain " + certificates.path("chain.pem") + " --identifier " + kIdentifier + " " + file);
  ASSERT_EQ(signing.status, 0) << signing.output;

  Outcome valid = run("--verify" + anchor + "--requirement " + quoted(kRequirement) + " " + file);
  EXPECT_EQ(valid.status, 0) << valid.output;
  // A successful verify prints exactly three lines: the file marked valid, then its identifier and
  // its team.
  EXPECT_EQ(valid.output, file + ": valid\nidentifier: " + kIdentifier + "\nteam: " + kTeam + "\n");

  const std::string otherTeam = "anchor apple generic and certificate leaf[subject.OU] = \"TEAMB00002\"";
  Outcome refused = run("--verify" + anchor + "--requirement " + quoted(otherTeam) + " " + file);
  // A requirement that is not met exits with 1 and prints "invalid:" followed by the reason.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find(file + ": invalid: "), std::string::npos) << refused.output;

  Outcome otherRoot = run("--verify --anchor " + certificates.otherSet() + "/root.pem" + " --requirement " +
                          quoted(kRequirement) + " " + file);
  EXPECT_EQ(otherRoot.status, 1) << otherRoot.output;

  EXPECT_EQ(run("--verify" + anchor + "--requirement 'anchor apple' " + file).status, 1);
  // Asking to verify and sign at once gives 2, an exit status separate from the 1 of a refused
  // signature.
  EXPECT_EQ(run("--verify --sign " + file).status, 2);
  EXPECT_EQ(run("--sign --key " + certificates.path("root.key") + " --cert " + certificates.path("leaf.pem") +
                " --identifier x " + file)
                .status,
            1);  // the key is not the certificate's
}

}  // namespace
