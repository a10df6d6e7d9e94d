/*
 * Checks how exchanges are reused. Release puts an Exchange back into the pool after clearing its
 * state and trimming buffers that grew too large, and Acquire hands it out again; StartReply
 * resets only the reply side between two replies.
 */
#include "http/exchange.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

// One large request must not leave its memory pinned in the pool for every later one.
TEST(ExchangePool, GivesBackWhatALargeRequestGrew) {
  ExchangePool pool;
  Exchange* e = pool.Acquire();
  // Buffer and capacity are separate fields, so they have to be changed together.
  e->data = std::make_unique<char[]>(kInitialInput * 8);
  e->capacity = kInitialInput * 8;
  e->begin = 5;
  e->end = 9;
  e->next_begin = 7;
  e->head.assign(10000, 'h');
  e->leftover.assign(300, 'l');
  e->header.Add("X-Big", std::string(5000, 'v'));
  e->request.decoded_path_storage.assign(2000, 'p');
  e->request.method = "GET";
  pool.Release(e);

  Exchange* again = pool.Acquire();
  EXPECT_EQ(again, e);  // reused, not made anew
  EXPECT_EQ(again->capacity, kInitialInput);
  EXPECT_EQ(again->begin + again->end + again->next_begin, 0u);
  EXPECT_LE(again->head.capacity(), 4096u);
  // Stricter than for `head`, which may keep up to 4096 bytes: the 300 bytes here must go back
  // entirely, leaving the capacity of a new string.
  EXPECT_EQ(again->leftover.capacity(), std::string().capacity());
  EXPECT_EQ(again->header.RetainedBytes(), 0u);
  EXPECT_LE(again->request.decoded_path_storage.capacity(), 1024u);
  EXPECT_TRUE(again->request.method.empty());

  // Small strings stay for the next reply.
  again->header.Add("Vary", "Accept");
  again->head.assign(100, 'h');
  pool.Release(again);
  Exchange* third = pool.Acquire();
  EXPECT_GT(third->header.RetainedBytes(), 0u);
  EXPECT_GE(third->head.capacity(), 100u);
  EXPECT_TRUE(third->header.fields().empty());
  pool.Release(third);
}

TEST(ExchangePool, KeepsAtMostSixtyFour) {
  ExchangePool pool;
  std::vector<Exchange*> out;
  // All 70 are held at once, so none can be a reused one.
  for (int i = 0; i < 70; ++i) out.push_back(pool.Acquire());
  for (Exchange* e : out) pool.Release(e);  // the six beyond the limit are freed (ASan: no leak)
  std::vector<Exchange*> back;
  for (int i = 0; i < 64; ++i) back.push_back(pool.Acquire());
  for (Exchange* e : back) EXPECT_NE(std::find(out.begin(), out.end(), e), out.end());
  for (Exchange* e : back) pool.Release(e);
}

TEST(Exchange, StartReplyForgetsThePreviousReply) {
  Exchange e;
  e.header.Add("A", "1");
  e.head = "HTTP/1.1 200 OK\r\n";
  e.reply.status = 404;
  e.reply.close_after = e.reply.head_sent = true;
  e.reply.declared_length = 5;
  e.reply.buffered = 3;
  e.StartReply();
  EXPECT_TRUE(e.header.fields().empty());
  EXPECT_TRUE(e.head.empty());
  EXPECT_EQ(e.reply.status, 200);
  EXPECT_FALSE(e.reply.close_after || e.reply.head_sent);
  // -1 stands for no declared length, because 0 is a valid one.
  EXPECT_EQ(e.reply.declared_length, -1);
  EXPECT_EQ(e.reply.buffered, 0u);
}

}  // namespace
}  // namespace vellum::http
