// Writes the bundled demo library: what the app leaves after Léa has used it for seven weeks on her
// laptop and her phone, up to the morning of Monday 21 December 2026, the day the demo asks about.
// Ids and times are fixed, so every run writes the same bytes.
//
//   make_demo_library <empty or absent folder>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sync/library.hpp"
#include "tests/support/fixture_library.hpp"
#include "tests/support/library_writer.hpp"

namespace {

namespace model = elvarin::model;
using elvarin::model::Slot;
using elvarin::model::Stage;
using elvarin::testing::day;
using elvarin::testing::DeviceJournal;
using elvarin::testing::LibraryFixture;
using elvarin::testing::LibraryWriter;
using elvarin::testing::time_of_day;

// The same name goes to the journal that stamps the operations and to the writer that files them,
// so both uses must keep the same constant.
constexpr std::string_view kLaptop = "MacBook-Air-de-Lea";
constexpr std::string_view kPhone = "iPhone-de-Lea";
// The name repeats the date and author stored inside the snapshot: 1 December 2026, as in
// created_ms, and kLaptop. Change them together.
constexpr std::string_view kSnapshotName = "2026-12-01-MacBook-Air-de-Lea.json.zst";
// Equal seeds give equal ids for the same sequence of times, which keeps the output repeatable.
// Another seed gives the records other ids.
constexpr std::uint64_t kIdSeed = 20261221;
constexpr std::uint32_t kSnapshotSchema = 1;
// A minute between two actions of the user: enough for distinct creation times.
constexpr std::uint64_t kMinute = 60'000;

// Paris in winter (UTC+1), in milliseconds since the epoch.
std::uint64_t paris(int year, unsigned month, unsigned day_of_month, int hour, int minute) {
  using namespace std::chrono;
  // The fixed one-hour shift holds because the story runs from November to December, outside
  // summer time. For example, 21 December 07:40 becomes 06:40 UTC. The type is written
  // std::chrono::year because the parameter of the same name hides the shorter form.
  auto local = sys_days{std::chrono::year{year} / month / day_of_month} + hours{hour - 1} + minutes{minute};
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(local.time_since_epoch()).count());
}

// The user's actions, in the order she made them, through whichever device she held.
class DemoStory {
 public:
  // Each journal starts with its own clock: the laptop on 2 November at 20:30, the phone on 5
  // November at 08:10. The fixture begins on the laptop, so the first chapter needs no call to
  // use().
  explicit DemoStory(const std::filesystem::path& root)
      : writer_(root),
        laptop_(std::string(kLaptop), paris(2026, 11, 2, 20, 30)),
        phone_(std::string(kPhone), paris(2026, 11, 5, 8, 10)),
        fixture_(laptop_, elvarin::testing::fixed_ids(kIdSeed)) {}

  // Each chapter stamps operations into one device's journal, and take() then moves them into the
  // next segment of that device. The order of chapters matters, since later ones complete, tag or
  // trash records whose ids earlier ones stored.
  void write() {
    setting_up_on_the_laptop();
    // Kept in a variable because two consumers need these operations, the segment and the
    // snapshot, and the journal hands them over once.
    auto first_segment = laptop_.take();
    writer_.append_ops(kLaptop, segment(1), first_segment);
    // Must follow the append, since the snapshot asks the writer for the size of the segment just
    // written, and must precede the next laptop chapter, which moves the last sequence number on.
    snapshot_of_the_first_evening(first_segment);

    november_on_the_phone();
    writer_.append_ops(kPhone, segment(1), phone_.take());

    early_december_on_the_laptop();
    writer_.append_ops(kLaptop, segment(2), laptop_.take());

    planning_the_week_on_the_laptop();
    writer_.append_ops(kLaptop, segment(3), laptop_.take());

    this_morning_on_the_phone();
    writer_.append_ops(kPhone, segment(2), phone_.take());

    // Runs after the last append, because a sealed segment must not grow. Laptop segments 1 and 2
    // and phone segment 1 get sealed, while the newest of each device stays open. The times passed
    // are where the story left each clock: about 17:31 on 20 December for the laptop and 07:40 on
    // 21 December for the phone, plus one minute.
    writer_.seal_all_but_last(kLaptop, laptop_.now_ms());
    writer_.seal_all_but_last(kPhone, phone_.now_ms());
    writer_.write_access(true, true);
  }

 private:
  // segment_name may yield no name, and the dereference relies on a number that has one. The story
  // uses 1 to 3.
  static std::string segment(std::uint32_t number) { return *elvarin::sync::segment_name(number); }

  // Moves the clock of whichever device the fixture currently writes through, so the same call
  // serves laptop and phone chapters.
  void next() { fixture_.journal().advance(kMinute); }

  // Ids needed again go into members; the rest are dropped. The members are optionals that stay
  // empty until their chapter runs, so reading one with * is valid only after that. Six calls to
  // next() leave the laptop clock at about 20:36.
  void setting_up_on_the_laptop() {
    maison_ = fixture_.area("Maison");
    next();
    travail_ = fixture_.area("Travail");
    next();
    urgent_ = fixture_.label("Urgent");
    appels_ = fixture_.label("Appels");
    courses_ = fixture_.label("Courses");
    attente_ = fixture_.label("En attente");
    next();

    salle_de_bains_ = fixture_.project(
        {.title = "Rénover la salle de bains",
         .note = "Budget : 8 000 € tout compris. Les travaux se feront pendant les vacances de février.",
         .stage = Stage::Ready,
         .area = maison_,
         .due_on = day("2027-01-31")});
    // Sections are created from the project's id, and tasks then name both project and section, so
    // the order is project, sections, tasks.
    auto devis = fixture_.section(*salle_de_bains_, "Devis");
    auto travaux = fixture_.section(*salle_de_bains_, "Travaux");
    carreleur_ = fixture_.task({.title = "Demander un devis au carreleur",
                                .stage = Stage::Ready,
                                .plan = salle_de_bains_,
                                .section = devis});
    plomberie_ = fixture_.task({.title = "Comparer les devis de plomberie",
                                .note = "Vérifier que l'évacuation de la douche à l'italienne est comprise.",
                                .stage = Stage::Ready,
                                .plan = salle_de_bains_,
                                .section = devis});
    carrelage_ = fixture_.task(
        {.title = "Choisir le carrelage", .stage = Stage::Ready, .plan = salle_de_bains_, .section = travaux});
    // The returned id is ignored because no later chapter touches this task.
    fixture_.task({.title = "Réserver la benne à gravats",
                   .note = "Mairie : autorisation de stationnement à demander 15 jours avant.",
                   .stage = Stage::Ready,
                   .plan = salle_de_bains_,
                   .section = travaux});
    next();

    bilan_ = fixture_.project({.title = "Préparer le bilan annuel",
                               .note = "Présentation au comité de direction le 15 janvier.",
                               .stage = Stage::Ready,
                               .area = travail_,
                               .due_on = day("2027-01-15")});
    auto chiffres = fixture_.section(*bilan_, "Chiffres");
    auto presentation = fixture_.section(*bilan_, "Présentation");
    ventes_ = fixture_.task(
        {.title = "Exporter les ventes du T4", .stage = Stage::Ready, .plan = bilan_, .section = chiffres});
    rapport_ = fixture_.task(
        {.title = "Relire le rapport de Camille", .stage = Stage::Ready, .plan = bilan_, .section = chiffres});
    diapositives_ = fixture_.task(
        {.title = "Préparer les diapositives", .stage = Stage::Ready, .plan = bilan_, .section = presentation});
    invitation_ = fixture_.task({.title = "Envoyer l'invitation au comité de direction",
                                 .stage = Stage::Ready,
                                 .plan = bilan_,
                                 .section = presentation});
    next();

    site_ = fixture_.project({.title = "Refonte du site vitrine", .stage = Stage::Ready, .area = travail_});
    maquette_ = fixture_.task({.title = "Valider la maquette avec l'agence", .stage = Stage::Ready, .plan = site_});
    textes_ = fixture_.task({.title = "Rédiger les textes de la page d'accueil", .stage = Stage::Ready, .plan = site_});
    next();

    fixture_.task({.title = "Trier les photos de l'été", .stage = Stage::Ready, .area = maison_});
    fixture_.task({.title = "Mettre à jour le CV", .stage = Stage::Ready, .area = travail_});
    // Belongs to neither a project nor an area, unlike the two tasks before it.
    fixture_.task({.title = "Apprendre l'italien",
                   .note = "Essayer une application le matin dans le métro.",
                   .stage = Stage::Reserved});
  }

  // The snapshot is dated 1 December but holds only the laptop's first evening. The phone has no
  // entry in covers or seqs, so its November operations are found only in its own journal.
  void snapshot_of_the_first_evening(std::vector<elvarin::sync::Op> ops) {
    elvarin::sync::Snapshot snapshot;
    snapshot.schema = kSnapshotSchema;
    snapshot.author = std::string(kLaptop);
    snapshot.created_ms = paris(2026, 12, 1, 7, 0);
    // Covers the segment to its last byte. The figure stays right because later laptop chapters go
    // to segments 2 and 3 and never extend this one.
    snapshot.covers[std::string(kLaptop)][segment(1)] = writer_.seal_of(kLaptop, segment(1)).bytes;
    // Read before any later laptop chapter stamps operations; otherwise the snapshot would claim
    // sequence numbers that its ops don't contain.
    snapshot.seqs[std::string(kLaptop)] = laptop_.last_seq();
    snapshot.ops = std::move(ops);
    writer_.write_snapshot(kSnapshotName, snapshot);
  }

  void november_on_the_phone() {
    // Without this switch the chapter's operations would land in the laptop's journal and the
    // phone's first segment would lack them.
    fixture_.use(phone_);
    fixture_.task({.title = "Idée : cadeau pour les 60 ans de papa",
                   .note = "Il parlait d'un appareil photo argentique."});
    // Days times 24 times 60 gives minutes, so this is two days: the clock goes from 5 to 7
    // November. The later jumps lead to 10 November and, after the parcel, to 15 November.
    phone_.advance(2 * 24 * 60 * kMinute);
    fixture_.task({.title = "Construire une cabane dans le jardin", .stage = Stage::Reserved, .area = maison_});
    phone_.advance(3 * 24 * 60 * kMinute);
    // Completes on the phone a task created on the laptop, so one record has operations in both
    // journals. The phone's clock is at 10 November, later than the creation on 2 November.
    fixture_.complete(*carreleur_);
    next();
    auto colis = fixture_.task({.title = "Déposer le colis à la poste", .stage = Stage::Ready, .area = maison_});
    phone_.advance(4 * 60 * kMinute);
    fixture_.complete(colis);
    phone_.advance(5 * 24 * 60 * kMinute);
    imprimante_ = fixture_.task({.title = "Commander la nouvelle imprimante", .stage = Stage::Ready, .area = travail_});
  }

  void early_december_on_the_laptop() {
    fixture_.use(laptop_);
    // The laptop's clock stood still at the evening of 2 November while the phone's moved, so it
    // jumps a month here.
    laptop_.advance_to(paris(2026, 12, 3, 19, 0));
    // The last argument marks the step as done; the next two steps stay open, so the task shows
    // partial progress.
    fixture_.step(*plomberie_, "Devis Martin Plomberie", true);
    fixture_.step(*plomberie_, "Devis Lopez & Fils");
    fixture_.step(*plomberie_, "Devis Artisans Réunis");
    fixture_.attach(*plomberie_, "devis-martin-plomberie.pdf", "application/pdf",
                    "%PDF-1.7\n% Devis n° 2026-118 : remplacement baignoire par douche à l'italienne\n%%EOF\n");
    fixture_.tag(*plomberie_, *urgent_);
    next();

    fixture_.complete(*maquette_);
    next();
    fixture_.complete(*textes_);
    // Closed after both of its tasks, so the finished project holds no open task.
    fixture_.complete(*site_);
    next();

    auto vacances = fixture_.project({.title = "Vacances de février", .stage = Stage::Reserved, .area = maison_});
    fixture_.task({.title = "Comparer les locations à Chamonix", .stage = Stage::Ready, .plan = vacances});
    next();

    auto voeux = fixture_.task({.title = "Envoyer les vœux aux clients", .stage = Stage::Ready, .area = travail_});
    // Six days pass between creating this task and dropping it, from 3 to 9 December.
    laptop_.advance(6 * 24 * 60 * kMinute);
    fixture_.drop(voeux);
    // Created on the phone in November and trashed here on the laptop. Dropping and trashing are
    // separate operations, and the demo has both.
    fixture_.trash(*imprimante_);
    next();
    auto brouillon = fixture_.task({.title = "Brouillon de lettre à la copropriété", .area = maison_});
    fixture_.trash(brouillon);
  }

  // Doesn't call use(), because the previous chapter left the fixture on the laptop. A phone
  // chapter placed between the two would require it.
  void planning_the_week_on_the_laptop() {
    laptop_.advance_to(paris(2026, 12, 18, 18, 45));
    fixture_.complete(*invitation_);
    next();

    // The day the demo asks about, not the journal's clock, which stands at 18 December here and
    // reaches only the 20th in this chapter.
    const auto today = day("2026-12-21");
    fixture_.update(*plomberie_, {{"planned_on", today.text()}});
    fixture_.focus(*plomberie_);
    fixture_.update(*ventes_, {{"planned_on", today.text()}});
    fixture_.update(*rapport_, {{"planned_on", today.text()}, {"due_on", std::string("2026-12-22")}});
    fixture_.tag(*rapport_, *attente_);
    fixture_.update(*carrelage_, {{"planned_on", std::string("2026-12-28")}});
    fixture_.update(*diapositives_, {{"planned_on", std::string("2027-01-05")}});
    next();

    laptop_.advance_to(paris(2026, 12, 20, 17, 30));
    auto courses = fixture_.task({.title = "Acheter du pain et des clémentines",
                                  .stage = Stage::Ready,
                                  .area = maison_,
                                  .planned_on = today,
                                  .focus = true});
    fixture_.step(courses, "Pain de campagne");
    fixture_.step(courses, "Clémentines de Corse");
    fixture_.step(courses, "Lait demi-écrémé");
    fixture_.tag(courses, *courses_);
    // Planned for the 20th and due on the 22nd: on the demo's day its planned day has passed but
    // its deadline has not.
    fixture_.task({.title = "Payer la facture d'électricité",
                   .stage = Stage::Ready,
                   .area = maison_,
                   .planned_on = day("2026-12-20"),
                   .due_on = day("2026-12-22")});
    fixture_.task(
        {.title = "Sortir les poubelles", .stage = Stage::Ready, .area = maison_, .planned_on = today, .slot = Slot::Evening});
    auto durand = fixture_.task({.title = "Appeler Mme Durand pour le rendez-vous",
                                 .note = "Tél. : 01 42 68 53 00, plutôt avant midi.",
                                 .stage = Stage::Ready,
                                 .area = travail_,
                                 .planned_on = today,
                                 .alert_at = time_of_day("10:30")});
    fixture_.tag(durand, *appels_);
    next();

    // The id is stored because the phone adds a note to this task later the same evening.
    julie_ = fixture_.task({.title = "Anniversaire de Julie : réserver le restaurant",
                            .stage = Stage::Ready,
                            .area = maison_,
                            .planned_on = day("2026-12-24"),
                            .alert_at = time_of_day("18:00")});
    fixture_.task({.title = "Rendez-vous chez le dentiste",
                   .stage = Stage::Ready,
                   .area = maison_,
                   .planned_on = day("2027-01-07"),
                   .alert_at = time_of_day("09:15")});
    fixture_.task({.title = "Renouveler le passeport",
                   .note = "Prendre rendez-vous en mairie ; photos d'identité à refaire.",
                   .stage = Stage::Ready,
                   .planned_on = day("2027-01-12"),
                   .due_on = day("2027-02-01")});
  }

  void this_morning_on_the_phone() {
    fixture_.use(phone_);
    // The chapter starts the evening before, at 22:15, so that the note is stamped after the
    // laptop created the task at about 17:31. The clock then moves to the morning itself.
    phone_.advance_to(paris(2026, 12, 20, 22, 15));
    fixture_.update(*julie_, {{"note", std::string("Elle adore la cuisine japonaise ; quatre personnes, vers 20 h.")}});
    phone_.advance_to(paris(2026, 12, 21, 7, 40));
    // Given only a title, so its stage and all other settings come from the defaults of the spec.
    fixture_.task({.title = "Rappeler la banque pour le prêt"});
    next();
    fixture_.task({.title = "Acheter des piles pour la télécommande"});
  }

  // Members are initialised in this order. The fixture is built from laptop_, so it must stay
  // declared after the journals.
  LibraryWriter writer_;
  DeviceJournal laptop_;
  DeviceJournal phone_;
  LibraryFixture fixture_;

  // Records that later chapters change, set by the chapter that creates them.
  std::optional<model::DomainId> maison_;
  std::optional<model::DomainId> travail_;
  std::optional<model::LabelId> urgent_;
  std::optional<model::LabelId> appels_;
  std::optional<model::LabelId> courses_;
  std::optional<model::LabelId> attente_;
  // Used only inside the first chapter, to attach sections and tasks to the project; bilan_ is the
  // same.
  std::optional<model::ItemId> salle_de_bains_;
  std::optional<model::ItemId> carreleur_;
  std::optional<model::ItemId> plomberie_;
  std::optional<model::ItemId> carrelage_;
  std::optional<model::ItemId> bilan_;
  std::optional<model::ItemId> ventes_;
  std::optional<model::ItemId> rapport_;
  std::optional<model::ItemId> diapositives_;
  std::optional<model::ItemId> invitation_;
  std::optional<model::ItemId> site_;
  std::optional<model::ItemId> maquette_;
  std::optional<model::ItemId> textes_;
  std::optional<model::ItemId> imprimante_;
  std::optional<model::ItemId> julie_;
};

bool is_empty_or_absent(const std::filesystem::path& folder) {
  std::error_code error;
  // An absent path leaves the error clear and gives true. If the path can't be examined, for
  // example for lack of permission, the error is set and the answer is false.
  if (!std::filesystem::exists(folder, error)) return !error;
  // The directory test comes first because is_empty also holds for a regular file of zero bytes.
  // Either call returns false on an error, so a folder that can't be read is refused.
  return std::filesystem::is_directory(folder, error) && std::filesystem::is_empty(folder, error);
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when the folder is refused or writing fails, and 0 on
// success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_library <folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Segments are appended to, so a second run over the same folder would double them.
  if (!is_empty_or_absent(root)) {
    std::fprintf(stderr, "make_demo_library: %s is not an empty folder; remove it first\n", root.c_str());
    return 1;
  }
  try {
    // Nothing here removes what was written before an exception, so a run that failed midway can
    // leave files that make the next run refuse the folder.
    DemoStory(root).write();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_demo_library: %s\n", error.what());
    return 1;
  }
  return 0;
}
