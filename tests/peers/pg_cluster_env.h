/*
 * pg_cluster_env.h - the PostgreSQL cluster of a test program that talks to PostgreSQL
 * itself: the CTest run's (QVD_TEST_PG_STATE, the `pg_cluster` fixture) when there is
 * one, else a private one of the program's own, made before the first test and stopped
 * after the last. A program registers the environment once:
 *
 *     auto &cluster = pg_cluster_env::cluster();
 *     const auto *registered = ::testing::AddGlobalTestEnvironment(new pg_cluster_env::Env);
 *
 * Header only.
 */
#ifndef QVD_TESTS_PEERS_PG_CLUSTER_ENV_H
#define QVD_TESTS_PEERS_PG_CLUSTER_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "peers/pg_cluster.h"

namespace pg_cluster_env {

inline std::unique_ptr<pg_cluster::Cluster> &cluster()
{
    static std::unique_ptr<pg_cluster::Cluster> c;
    return c;
}

class Env : public ::testing::Environment {
  public:
    void SetUp() override
    {
        cluster() = pg_cluster::Cluster::shared(getenv("QVD_TEST_PG_STATE"));
        if (!cluster())
            cluster() = std::make_unique<pg_cluster::Cluster>();
    }
    void TearDown() override { cluster().reset(); }
};

} // namespace pg_cluster_env

#endif
