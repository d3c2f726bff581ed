// The loaded recognisers kept between recognitions: one lent at a time,
// one kept a key, none kept after the exit's close, with real threads
// borrowing at once.
#include "ocr/ready_pool.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavix::ocr {
namespace {

struct Counts {
  std::atomic<int> made{0}, gone{0};
};

struct Loaded {
  Counts& c;
  std::atomic<bool> in_use{false};
  explicit Loaded(Counts& c) : c(c) { ++c.made; }
  ~Loaded() { ++c.gone; }
};

TEST(ReadyPool, LendsTheReadyOneToOneBorrowerAndKeepsOneAKey) {
  Counts c;
  ReadyPool<Loaded> pool;
  EXPECT_EQ(pool.borrow("eng"), nullptr) << "nothing loaded yet";
  auto a = std::make_unique<Loaded>(c);
  Loaded* a_at = a.get();
  pool.give_back("eng", std::move(a));
  auto lent = pool.borrow("eng");
  EXPECT_EQ(lent.get(), a_at);
  EXPECT_EQ(pool.borrow("eng"), nullptr) << "lent out: a second recognition loads its own";
  pool.give_back("chi_sim+eng", std::make_unique<Loaded>(c));
  EXPECT_EQ(pool.borrow("eng"), nullptr) << "another language set is not this one";

  // Two of one key come back: the second is dropped, the first kept.
  pool.give_back("eng", std::move(lent));
  pool.give_back("eng", std::make_unique<Loaded>(c));
  EXPECT_EQ(c.gone, 1);
  EXPECT_EQ(pool.borrow("eng").get(), a_at);
}

TEST(ReadyPool, CloseDropsTheReadyOnesAndKeepsNoneAfter) {
  Counts c;
  ReadyPool<Loaded> pool;
  pool.give_back("eng", std::make_unique<Loaded>(c));
  pool.give_back("chi_sim+eng", std::make_unique<Loaded>(c));
  auto lent = std::make_unique<Loaded>(c);  // a recognition running at the exit
  pool.close();
  EXPECT_EQ(c.gone, 2);
  pool.give_back("eng", std::move(lent));
  EXPECT_EQ(c.gone, 3) << "given back after the close: dropped";
  EXPECT_EQ(pool.borrow("eng"), nullptr);
  pool.close();  // a second exit request
  EXPECT_EQ(c.gone, 3);
}

TEST(ReadyPool, NoTwoThreadsEverHoldTheSameOne) {
  Counts c;
  std::atomic<int> shared_use{0};
  {
    ReadyPool<Loaded> pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        const std::string key = t % 2 ? "eng" : "chi_sim+eng";
        for (int i = 0; i < 300; ++i) {
          std::unique_ptr<Loaded> r = pool.borrow(key);
          if (!r) r = std::make_unique<Loaded>(c);
          if (r->in_use.exchange(true)) ++shared_use;
          std::this_thread::yield();
          r->in_use = false;
          pool.give_back(key, std::move(r));
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_LE(c.made - c.gone, 2) << "at most one kept a key";
  }
  EXPECT_EQ(shared_use, 0);
  EXPECT_EQ(c.made, c.gone) << "the pool's end drops what it kept";
}

}  // namespace
}  // namespace tavix::ocr
