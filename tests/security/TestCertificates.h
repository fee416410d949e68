// Certificates made with the openssl CLI (scripts/make-dev-certs.sh) in a
// folder of the test run's, once per test process, and removed with it: the
// development set and leaves that differ from its leaf in one way each.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "security/CodeSigner.h"
#include "security/SecTrustAnchor.h"
#include "support/TestRunFolder.h"

inline constexpr char kTeam[] = "TEAMA00001";
inline constexpr char kIdentifier[] = "com.example.app";

// The tunnel's requirement, for kIdentifier and kTeam.
inline const std::string kRequirement =
    std::string("anchor apple generic and identifier \"") + kIdentifier +
    "\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate "
    "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists "
    "*/ and certificate leaf[subject.OU] = \"" + kTeam + "\")";

class TestCertificates {
 public:
  static TestCertificates& get() {
    static TestCertificates certificates;
    return certificates;
  }
  // The development set, made the first time a test asks for it.
  const std::string& folder() {
    if (folder_.empty()) make();
    return folder_;
  }
  std::string path(const std::string& name) { return folder() + "/" + name; }

  // A second, unrelated set with its own root.
  std::string otherSet() {
    const std::string set = path("other");
    if (::access((set + "/leaf.pem").c_str(), F_OK) != 0) run(std::string(" --team ") + kTeam + " '" + set + "'");
    return set;
  }

  SecTrustAnchorRef anchor(const std::string& pem) {
    SecTrustAnchorRef anchor;
    EXPECT_EQ(SecTrustAnchorCreateWithPath(pem, &anchor), errSecSuccess) << pem;
    return anchor;
  }

  // The key, certificate and chain of leaf NAME of `set` (the development
  // set when empty); a leaf of the development set is made when first
  // asked for.
  SigningIdentity identity(const std::string& name, const std::string& set = "") {
    const std::string folder = set.empty() ? makeLeaf(name) : set;
    auto identity = loadSigningIdentity(folder + "/" + name + ".key", folder + "/" + name + ".pem",
                                        folder + "/" + name + "-chain.pem");
    EXPECT_TRUE(identity) << identity.error().reason;
    return std::move(identity).value();
  }

 private:
  void make() {
    std::string folder = (TestRunFolder::current() / "code-signing-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    run(std::string(" --team ") + kTeam + " '" + folder_ + "'");
  }

  // The development set's folder, with leaf NAME in it: "leaf" and the
  // leaves that differ from it in one way each.
  std::string makeLeaf(const std::string& name) {
    const std::string team = std::string(" --team ") + kTeam;
    const std::map<std::string, std::string> options = {
        {"leaf", ""},
        {"otherteam", " --team TEAMB00002"},
        {"direct", " --issuer root" + team},
        {"expired", " --not-before 20200101000000Z --not-after 20210101000000Z" + team},
        {"notyet", " --not-before 20990101000000Z --not-after 20991231000000Z" + team},
        {"appstore", " --extension 1.2.840.113635.100.6.1.9" + team},
        {"tls", " --usage serverAuth" + team},
        {"twoteams", " --subject '/CN=x/OU=" + std::string(kTeam) + "/OU=TEAMB00002'"},
        {"unknown", " --extension 1.2.840.113635.100.6.1.13 --extension 1.3.6.1.4.1.99999.1" + team},
        {"plain", " --issuer root --no-extensions" + team},
        // Issued by another leaf, which is no CA, claiming this team.
        {"forged", " --issuer plain" + team},
    };
    const std::string& set = folder();
    if (name == "forged") makeLeaf("plain");
    if (::access((set + "/" + name + ".pem").c_str(), F_OK) != 0) {
      EXPECT_EQ(options.count(name), 1u) << name;
      run(" --leaf " + name + options.at(name) + " '" + set + "'");
    }
    return set;
  }

  static void run(const std::string& arguments) {
    const std::string command = std::string("bash ") + MAKE_DEV_CERTS + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string folder_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
