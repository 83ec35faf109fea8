// The fixture of the SQL layer's tests on SQLite (header-only, for test programs): a
// database object on a file of its own, statements run through it, and the plain open.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sqltest.h"

namespace sqltest {

class SqliteLayerTest : public testing::Test, protected SqliteLayer {
 protected:
  // Runs the statement through the layer; a failure fails the test.
  void Run(const std::string &sql) {
    std::string error;
    ASSERT_TRUE(Exec(sql, &error)) << sql << ": " << error;
  }

  // Opens with the base tables at version 1.
  void OpenPlain() {
    std::string error;
    ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 1, &error)) << error;
  }
};

}  // namespace sqltest
