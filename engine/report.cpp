#include "engine/report.hpp"

#include "model/text.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kMoveOut = " : déplacez-le hors de la bibliothèque";

std::string with_detail(std::string_view what, const std::string& detail) {
  std::string text(what);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

std::string what_is_wrong(const Problem& problem) {
  using Kind = Problem::Kind;
  switch (problem.kind) {
    case Kind::Unreadable:
      return with_detail("illisible", problem.detail) + ", ignoré : vérifiez ses droits d'accès ou retirez-le";
    case Kind::NotAFolder: return "fichier étranger à la bibliothèque, ignoré" + std::string(kMoveOut);
    case Kind::NotAFile:
      return "dossier portant le nom d'un fichier de la bibliothèque, ignoré" + std::string(kMoveOut);
    case Kind::OutsideLibrary:
      return "lien symbolique vers l'extérieur de la bibliothèque, ignoré : remplacez-le par ce qu'il désigne";
    case Kind::SealMismatch:
      return "somme de contrôle différente de la fiche, segment ignoré : attendez la fin de la synchronisation, "
             "ou restaurez-le depuis l'appareil qui l'a écrit";
    case Kind::UnreadableLine:
      return with_detail("ligne illisible à l'octet " + std::to_string(problem.offset), problem.detail) +
             ", ignorée, le reste est lu : refaites la modification si elle manque";
    case Kind::UnreadableSnapshot:
      return with_detail("instantané illisible", problem.detail) +
             ", ignoré : ouvrez Elvarin pour qu'il en écrive un nouveau";
    case Kind::OwnSegmentCut:
      return "remplacé par une copie plus courte (restauration par la synchronisation ?) ; les modifications "
             "perdues sont réécrites dans un nouveau segment, rien n'est à refaire";
  }
  return {};
}

}  // namespace

std::string problem_text(const Problem& problem) {
  return model::printable_name(problem.file) + " : " + what_is_wrong(problem);
}

}  // namespace elvarin::engine
