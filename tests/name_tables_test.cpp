// The layer's compact name tables against standard maps, under long random
// runs of their operations over names that collide in a small table (every
// table starts at 16 slots and grows), so that probing wraps round its end
// and a deletion moves back the entries that follow it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/NameTables.h"

using namespace dosimpl;

namespace {

// Names of 1 to 12 characters out of a few letters: many share a prefix.
std::string RandomName(std::mt19937& rng) {
    std::uniform_int_distribution<int> length(1, 12), letter(0, 3);
    std::string s(static_cast<std::size_t>(length(rng)), 'A');
    for (char& c : s) c = static_cast<char>("AB~."[letter(rng)]);
    return s;
}

}  // namespace

TEST(NameTables, NumberIndexFindsWhatAMapWould) {
    std::mt19937 rng(19);
    std::vector<std::string> names;  // by number
    std::map<std::string, uint32_t> model;
    NumberIndex index;
    auto nameOf = [&](uint32_t n) { return std::string_view(names[n]); };
    for (int step = 0; step < 20000; ++step) {
        const std::string name = step % 3 == 0 && !model.empty()
                                     ? std::next(model.begin(), static_cast<long>(rng() % model.size()))->first
                                     : RandomName(rng);
        if (model.count(name)) {
            ASSERT_TRUE(index.Erase(name, nameOf)) << step;
            model.erase(name);
        } else {
            ASSERT_FALSE(index.Erase(name, nameOf)) << step;
            names.push_back(name);
            const auto n = static_cast<uint32_t>(names.size() - 1);
            index.Insert(n, nameOf);
            model[name] = n;
        }
        ASSERT_EQ(index.Size(), model.size());
        if (step % 97 == 0) {
            for (const auto& [k, n] : model) ASSERT_EQ(index.Find(k, nameOf), n) << step << " " << k;
        }
        ASSERT_EQ(index.Find(RandomName(rng) + "!", nameOf), NumberIndex::None);
    }
    for (const auto& [k, n] : model) EXPECT_EQ(index.Find(k, nameOf), n) << k;
}

// Both counts of a name in one slot: one of them counted down to 0 leaves
// the other, and the name goes only with both.
TEST(NameTables, NameCountsCountAsAMapWould) {
    std::mt19937 rng(20);
    std::map<std::pair<int, std::string>, int> model;  // by column and name
    NameCounts counts;
    auto modelled = [&](NameCounts::Column c, const std::string& name) {
        auto it = model.find({c, name});
        return it == model.end() ? 0 : it->second;
    };
    for (int step = 0; step < 30000; ++step) {
        const std::string name = RandomName(rng);
        const auto column = static_cast<NameCounts::Column>(rng() % 2);
        const int op = static_cast<int>(rng() % 5);
        if (op == 4) {
            counts.Drop(column, name);
            model.erase({column, name});
        } else {
            const int delta = op < 2 ? 1 : op == 2 ? -1 : 2;
            const int now = model[{column, name}] += delta;
            if (now == 0) model.erase({column, name});
            ASSERT_EQ(counts.Add(column, name, delta), now) << step << " " << name;
        }
        if (step % 97 == 0) {
            for (const auto& [k, n] : model)
                ASSERT_EQ(counts.Get(static_cast<NameCounts::Column>(k.first), k.second), n) << step << " " << k.second;
        }
        const std::string other = RandomName(rng);
        ASSERT_EQ(counts.Get(NameCounts::Plain, other), modelled(NameCounts::Plain, other)) << step << " " << other;
        ASSERT_EQ(counts.Get(NameCounts::Given, other), modelled(NameCounts::Given, other)) << step << " " << other;
    }
    counts.Clear();
    for (const auto& [k, n] : model)
        EXPECT_FALSE(counts.Has(static_cast<NameCounts::Column>(k.first), k.second)) << k.second;
}

TEST(NameTables, NameMapKeepsTheFirstValueOfEachName) {
    std::mt19937 rng(21);
    std::map<std::string, std::string> model;
    NameMap map;
    for (int step = 0; step < 5000; ++step) {
        const std::string name = RandomName(rng) + (step % 7 == 0 ? std::string(300, 'x') : "");
        // Every other value is the name in lower case (the table makes the name again from it).
        std::string value = "host " + std::to_string(step);
        if (step % 2 == 0) {
            value = name;
            for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        ASSERT_EQ(map.Insert(name, value), model.emplace(name, value).second) << step;
    }
    EXPECT_EQ(map.Size(), model.size());
    for (const auto& [k, v] : model) {
        std::string_view found;
        ASSERT_TRUE(map.Find(k, found)) << k;
        EXPECT_EQ(found, v) << k;
    }
    std::string_view none;
    EXPECT_FALSE(map.Find("NOT THERE", none));
}

TEST(NameTables, HostTextKeepsNamesOfEveryLength) {
    for (const std::size_t length : {0, 1, 14, 15, 16, 255}) {
        std::string name(length, 'n');
        for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
        HostText t(name);
        EXPECT_EQ(t.View(), name) << length;
        EXPECT_EQ(std::strlen(t.c_str()), length) << "ended by a NUL";
        HostText copy(t), assigned;
        assigned = t;
        EXPECT_EQ(copy.View(), name);
        EXPECT_EQ(assigned.View(), name);
        HostText moved(std::move(copy));
        EXPECT_EQ(moved.View(), name);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.View(), name);
        assigned = assigned.View().substr(length / 2);  // a part of itself
        EXPECT_EQ(assigned.View(), name.substr(length / 2)) << length;
        t = "short";
        EXPECT_EQ(t.View(), "short");
        t = name;
        EXPECT_TRUE(t == name);
        EXPECT_FALSE(t < HostText(name));
    }
}
