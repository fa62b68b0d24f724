/*
 * Checks two indexes that are derived from the project data: which trains run an operation in a
 * diagram, and which trains lead on to a given train. The tests build the same small project,
 * flatten an index into sorted strings and compare those. Some call one incremental update
 * directly; the last plays a series of edits and compares the indexes with a full rebuild after
 * each. The edits change the project data first and then report the change, handing over the old
 * and new lists where the update needs them.
 */
#include "core/project.h"

#include <QtTest>

using namespace tovrax;

namespace {

// Two routes, two diagrams; trains A1, A2 outbound on route a, B1 inbound on route b.
TovraxProject make_project() {
    // Operation ids appear both as objects and as a plain string ("Y"), and both forms must be
    // indexed. A1 links to B1 in both diagrams, B1 to A2 only in wd, which is what the reverse
    // link tests rely on.
    auto data = parse_json(R"({
      "entities": {
        "routes": [
          {"route_id": "a",
           "outbound_trains": {"A1": {"stops": []}, "A2": {"stops": []}},
           "trains_by_diagram": {
             "wd": {"outbound_trains": [
                {"train_id": "A1", "operations": [{"operation_id": "X"}], "subsequent_trains": [{"route_id": "b", "direction": "inbound", "train_id": "B1"}]},
                {"train_id": "A2", "operations": ["Y"], "subsequent_trains": []}]},
             "hd": {"outbound_trains": [
                {"train_id": "A1", "operations": [], "subsequent_trains": [{"route_id": "b", "direction": "inbound", "train_id": "B1"}]}]}}},
          {"route_id": "b",
           "inbound_trains": {"B1": {"stops": []}},
           "trains_by_diagram": {
             "wd": {"inbound_trains": [{"train_id": "B1", "operations": [{"operation_id": "X"}], "subsequent_trains": [{"route_id": "a", "direction": "outbound", "train_id": "A2"}]}]},
             "hd": {"inbound_trains": []}}}
        ],
        "diagrams": [{"diagram_id": "wd"}, {"diagram_id": "hd"}]
      }})")
                    .as_object();
    return TovraxProject(data);
}

// Walks diagram, operation and link, giving lines such as "wd|X|a|outbound|A1". Repeated links are
// not merged, so a double entry would show. A diagram without operations yields no line at all.
QStringList lookup_triples(const TovraxProject& p) {
    QStringList out;
    for (const auto& [diagram_id, ops] : *p.operation_train_lookup) {
        const ObjectRef by_operation = ops.as_object();
        for (const auto& [op_id, list] : *by_operation) {
            const ArrayRef links = list.as_array();
            for (const Value& link : *links)
                out << diagram_id + "|" + op_id + "|" + text(link.as_object(), "route_id") + "|" +
                           text(link.as_object(), "direction") + "|" + text(link.as_object(), "train_id");
        }
    }
    // Sorting takes the order of keys and links out of the comparison.
    out.sort();
    return out;
}

// Reads the reverse links from each route's master trains, not from the diagram records.
// "a/A2<-b/B1" means that B1 continues as A2.
QStringList preceding_triples(const TovraxProject& p) {
    QStringList out;
    for (const auto& [route_id, rv] : *p.routes)
        for (const QString& key : {QStringLiteral("inbound_trains"), QStringLiteral("outbound_trains")})
            for (const auto& [train_id, mv] : members(rv.as_object(), key))
                for (const Value& link : items(mv.as_object(), "_preceding_trains"))
                    out << route_id + "/" + train_id + "<-" + text(link.as_object(), "route_id") + "/" +
                               text(link.as_object(), "train_id");
    out.sort();
    return out;
}

ObjectRef target(const char* route, const char* dir, const char* train) {
    return make_train_link(route, dir, train);
}

}  // namespace

class TestLookups : public QObject {
    Q_OBJECT

private slots:
    void full_build();
    void operations_change_moves_only_the_changed_links();
    void reverse_link_survives_while_another_diagram_links();
    void missing_targets_add_and_remove_nothing();
    void scripted_incremental_calls_equal_a_full_rebuild();
};

void TestLookups::full_build() {
    TovraxProject p = make_project();
    QCOMPARE(lookup_triples(p), QStringList({"wd|X|a|outbound|A1", "wd|X|b|inbound|B1", "wd|Y|a|outbound|A2"}));
    // The empty diagram has an entry of its own, which the flattened list above cannot show.
    QVERIFY(object_or_null(p.operation_train_lookup, "hd")->empty());
    // A1 links to B1 in two diagrams, but B1 records it once: reverse links belong to the master
    // train and are not kept per diagram.
    QCOMPARE(preceding_triples(p), QStringList({"a/A2<-b/B1", "b/B1<-a/A1"}));
}

// The update works from the two lists it is given, not from the train's record, so the lists here
// need not match what A2 holds in the project.
void TestLookups::operations_change_moves_only_the_changed_links() {
    TovraxProject p = make_project();
    ObjectRef ops = object_or_null(p.operation_train_lookup, "wd");
    auto old_ops = parse_json(R"(["X", {"operation_id": "Y"}])").as_array();
    // Y is in both lists and only gains a flag. The ids decide what changed, so the Y entry must
    // stay as it is, while Z is new.
    auto new_ops = parse_json(R"([{"operation_id": "Y", "formation_is_reversed": true}, "Z"])").as_array();
    ArrayRef y_before = array_or_null(ops, "Y");
    p.update_operation_train_lookup("wd", "a", "outbound", "A2", old_ops, new_ops);
    QCOMPARE(array_or_null(ops, "Y"), y_before);
    QCOMPARE(array_or_null(ops, "Y")->size(), std::size_t(1));
    QCOMPARE(array_or_null(ops, "Z")->size(), std::size_t(1));
    // X keeps its other trains; an emptied list is dropped.
    p.update_operation_train_lookup("wd", "a", "outbound", "A1", make_array({"X"}), make_array());
    // After A1 has left, X still lists B1. Only this call empties the list, and the key goes with
    // it.
    p.update_operation_train_lookup("wd", "b", "inbound", "B1", make_array({"X"}), make_array());
    QVERIFY(!ops->contains("X"));
    // A diagram without an entry gets one.
    p.update_operation_train_lookup("new", "a", "outbound", "A1", nullptr, make_array({"Q"}));
    // A null old list counts as empty, so the first operation of a new diagram can be reported
    // without preparing anything.
    QVERIFY(array_or_null(object_or_null(p.operation_train_lookup, "new"), "Q"));
}

void TestLookups::reverse_link_survives_while_another_diagram_links() {
    TovraxProject p = make_project();
    // A1 links to B1 in both diagrams: removing it in one keeps the reverse link.
    array_or_null(p.diagram_train("a", "wd", "outbound", "A1"), "subsequent_trains")->clear();
    // The forward list has to be changed before this call, because the result depends on what the
    // diagrams still hold. Here hd still links A1 to B1, so the reverse link stays; the second
    // call finds no such link left and removes it.
    p.remove_subsequent_link("a", "outbound", "A1", target("b", "inbound", "B1"));
    QCOMPARE(preceding_triples(p), QStringList({"a/A2<-b/B1", "b/B1<-a/A1"}));
    array_or_null(p.diagram_train("a", "hd", "outbound", "A1"), "subsequent_trains")->clear();
    p.remove_subsequent_link("a", "outbound", "A1", target("b", "inbound", "B1"));
    QCOMPARE(preceding_triples(p), QStringList({"a/A2<-b/B1"}));
    // Adding twice keeps one link.
    p.add_subsequent_link("a", "outbound", "A2", target("b", "inbound", "B1"));
    p.add_subsequent_link("a", "outbound", "A2", target("b", "inbound", "B1"));
    // A2 and B1 now precede each other, and that is accepted. Adding does not look for a matching
    // forward link either: A2 has none to B1 in the diagrams.
    QCOMPARE(preceding_triples(p), QStringList({"a/A2<-b/B1", "b/B1<-a/A2"}));
}

// Covers an unknown train, an unknown route, a link without a train id, a null link and an unknown
// source train. None may throw or disturb the links that exist.
void TestLookups::missing_targets_add_and_remove_nothing() {
    TovraxProject p = make_project();
    const QStringList before = preceding_triples(p);
    p.add_subsequent_link("a", "outbound", "A1", target("b", "inbound", "NOPE"));
    p.add_subsequent_link("a", "outbound", "A1", target("zz", "inbound", "B1"));
    p.add_subsequent_link("a", "outbound", "A1", make_object({{"route_id", "b"}, {"direction", "inbound"}}));
    p.add_subsequent_link("a", "outbound", "A1", nullptr);
    p.remove_subsequent_link("a", "outbound", "A1", target("b", "inbound", "NOPE"));
    p.remove_all_train_links("zz", "inbound", "nobody");
    QCOMPARE(preceding_triples(p), before);
}

void TestLookups::scripted_incremental_calls_equal_a_full_rebuild() {
    TovraxProject p = make_project();
    // Reads both indexes as the incremental calls left them, then rebuilds each from the data and
    // reads it again. The lookup is put back so that later steps go on from the incremental one.
    // The reverse links stay rebuilt, which makes no difference as long as the two agree.
    auto check = [&p](const char* step) {
        const QStringList lookup = lookup_triples(p);
        const QStringList preceding = preceding_triples(p);
        // A second name for the same project, not a copy.
        TovraxProject& q = p;
        ObjectRef saved_lookup = q.operation_train_lookup;
        q._build_operation_train_lookup();
        const QStringList full_lookup = lookup_triples(q);
        q.operation_train_lookup = saved_lookup;
        q.update_subsequent_reverse_lookup();
        const QStringList full_preceding = preceding_triples(q);
        // Prints both states, since QVERIFY on its own would only report a false result.
        if (lookup != full_lookup || preceding != full_preceding)
            qWarning() << step << lookup << full_lookup << preceding << full_preceding;
        return lookup == full_lookup && preceding == full_preceding;
    };

    // 1. A2 gets operation X in wd (as the operation popup would).
    ObjectRef a2 = p.diagram_train("a", "wd", "outbound", "A2");
    // The copy is needed because the next line appends to this same array. Without it the old and
    // new lists would be one object and the update would find no difference.
    ArrayRef before = deep_copy(array_or_null(a2, "operations"));
    array_or_null(a2, "operations")->push_back(Value(make_object({{"operation_id", "X"}})));
    p.update_operation_train_lookup("wd", "a", "outbound", "A2", before, array_or_null(a2, "operations"));
    QVERIFY(check("operation added"));

    // 2. B1's subsequent list is replaced by a link to A1.
    ObjectRef b1 = p.diagram_train("b", "wd", "inbound", "B1");
    // No copy is needed here: the record gets a new array below, and this reference keeps the old
    // one unchanged.
    ArrayRef old_subs = array_or_null(b1, "subsequent_trains");
    // The second link has a null train id and must leave no reverse link behind. The expected
    // change is that A2 loses B1 as a predecessor and A1 gains it.
    auto new_subs = make_array({Value(target("a", "outbound", "A1")),
                                Value(make_object({{"route_id", "a"}, {"direction", "outbound"}, {"train_id", Value()}}))});
    b1->set("subsequent_trains", new_subs);
    p.update_train_subsequent_links("b", "inbound", "B1", old_subs, new_subs);
    QVERIFY(check("subsequent list replaced"));

    // 3. A1 is put into hd's operations too.
    ObjectRef a1_hd = p.diagram_train("a", "hd", "outbound", "A1");
    array_or_null(a1_hd, "operations")->push_back(Value("Y"));
    // The empty array is the true old state, as A1 had no operations in hd.
    p.update_operation_train_lookup("hd", "a", "outbound", "A1", make_array(), array_or_null(a1_hd, "operations"));
    QVERIFY(check("operation in a second diagram"));

    // 4. A1 is deleted with its master (as the delete command would).
    p.remove_all_train_links("a", "outbound", "A1");
    // The reverse links were removed above while A1 still existed. Now each diagram drops its
    // record, its place in the order and its lookup entries.
    for (const char* d : {"wd", "hd"}) {
        ObjectRef table = p.diagram_timetable("a", d);
        ObjectRef record = p.diagram_train("a", d, "outbound", "A1");
        // Fetched before the record is erased, because the update below still needs the old
        // operations.
        ArrayRef ops = array_or_null(record, "operations");
        // The JSON gives the diagram trains as an array, but the loaded project keeps them in an
        // object keyed by train id with a separate order array, so both have to lose the train.
        object_or_null(table, "outbound_trains")->erase("A1");
        ArrayRef order = array_or_null(table, "outbound_trains_order");
        order->erase(order->begin() + order->index_of("A1"));
        p.update_operation_train_lookup(d, "a", "outbound", "A1", ops, make_array());
    }
    // The master train goes last. The full rebuild in check then meets B1's link to a train that
    // no longer exists and must skip it, just as the incremental calls left nothing for it.
    object_or_null(p.route("a"), "outbound_trains")->erase("A1");
    QVERIFY(check("train deleted"));
    // B1 still names A1; that element stays, though it points nowhere now.
    QCOMPARE(text(array_or_null(b1, "subsequent_trains")->front().as_object(), "train_id"), QStringLiteral("A1"));
}

QTEST_GUILESS_MAIN(TestLookups)
#include "tst_lookups.moc"
